#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brain_store {

/// Sixteen bytes at once, as the compiler's portable vector type (SSE2, NEON, or plain code).
using Bytes = std::uint8_t __attribute__((vector_size(16)));

[[nodiscard]] inline Bytes load_bytes(const char* p) noexcept {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Bit i set where byte i of `flags` is 0xFF (what a vector comparison yields).
template <typename Flags>
[[nodiscard]] inline std::uint64_t bits_of(Flags flags) noexcept {
    static_assert(sizeof(Flags) == 16);
#if defined(__SSE2__)
    __m128i v;
    std::memcpy(&v, &flags, sizeof v);
    return static_cast<std::uint16_t>(_mm_movemask_epi8(v));
#else
    std::uint64_t half[2];
    std::memcpy(half, &flags, sizeof half);
    std::uint64_t out = 0;
    for (int i = 0; i < 2; ++i) {
        std::uint64_t w = half[i];
        if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
        out |= ((((w & 0x8080808080808080ULL) >> 7) * 0x0102040810204080ULL) >> 56) << (8 * i);
    }
    return out;
#endif
}

/// How many of the 16 bytes at `p` are plain string text (printable ASCII other than '"' and
/// '\\'), counted from the first.
[[nodiscard]] inline unsigned plain_text_bytes(const char* p) noexcept {
    const Bytes v = load_bytes(p);
    const std::uint64_t special = bits_of((v == '"') | (v == '\\') | (v < 0x20) | (v >= 0x80));
    return special == 0 ? 16 : static_cast<unsigned>(std::countr_zero(special));
}

/// Checks a run of JSON numbers separated by commas ("0.5,-0.003,12,...") 64 bytes at a time,
/// for the arrays that make up most of a big store (768-number embeddings), where checking
/// byte by byte would cost several times as much.
///
/// `p` points at the first byte of a number that follows '[' or ','. Returns the position just
/// after the last comma of the stretch it could vouch for: every number before it is complete
/// and valid JSON. It stops at the first 64-byte block holding anything but number bytes and
/// commas (the closing ']' for instance), holding an exponent, holding nothing but digits (a
/// number that may be too large), or anything else it cannot vouch for; the caller reads on
/// from the returned position byte by byte, which decides exactly. Returns `p` when it could
/// vouch for nothing.
[[nodiscard]] const char* skip_number_list(const char* p, const char* end) noexcept;

}  // namespace brain_store
