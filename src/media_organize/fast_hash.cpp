#include "media_organize/fast_hash.hpp"

#include <algorithm>
#include <cstring>

namespace media_organize {
namespace {

// Odd constants with about half their bits set, taken from the binary expansion of pi.
constexpr std::uint64_t k0 = 0x243f6a8885a308d3ULL;
constexpr std::uint64_t k1 = 0x13198a2e03707345ULL;
constexpr std::uint64_t k2 = 0xa4093822299f31d1ULL;
constexpr std::uint64_t k3 = 0x082efa98ec4e6c89ULL;

__extension__ typedef unsigned __int128 Wide;  // GCC and Clang on every 64-bit target

/// The full 128-bit product of two words, its halves folded together.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t load64(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

FastHash::FastHash(std::uint64_t seed) noexcept {
    const std::uint64_t s = mix(seed ^ k0, k1);
    lanes_[0] = s;
    lanes_[1] = s ^ k2;
    lanes_[2] = s ^ k3;
}

inline void FastHash::take_stripe(const unsigned char* p) noexcept {
    // Three independent chains, so the multiplier's latency overlaps.
    lanes_[0] = mix(load64(p) ^ k1, load64(p + 8) ^ lanes_[0]);
    lanes_[1] = mix(load64(p + 16) ^ k2, load64(p + 24) ^ lanes_[1]);
    lanes_[2] = mix(load64(p + 32) ^ k3, load64(p + 40) ^ lanes_[2]);
}

void FastHash::update(std::span<const unsigned char> bytes) noexcept {
    const unsigned char* p = bytes.data();
    std::size_t left = bytes.size();
    total_ += left;
    if (pending_size_ > 0) {
        const std::size_t take = std::min(left, stripe - pending_size_);
        std::memcpy(pending_ + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        left -= take;
        if (pending_size_ < stripe) return;
        take_stripe(pending_);
        pending_size_ = 0;
    }
    for (; left >= stripe; left -= stripe, p += stripe) take_stripe(p);
    std::memcpy(pending_, p, left);
    pending_size_ = left;
}

std::uint64_t FastHash::finish() const noexcept {
    std::uint64_t h = lanes_[0] ^ mix(lanes_[1], k2) ^ mix(lanes_[2], k3);
    // The last partial stripe, 16 bytes at a time; the final piece is zero-padded, which the
    // length folded in below tells apart from real zero bytes.
    unsigned char tail[stripe] = {};
    std::memcpy(tail, pending_, pending_size_);
    for (std::size_t at = 0; at < pending_size_; at += 16) h = mix(load64(tail + at) ^ k1, load64(tail + at + 8) ^ h);
    return mix(h ^ k0 ^ total_, k1 ^ (total_ >> 32)) ^ h;
}

}  // namespace media_organize
