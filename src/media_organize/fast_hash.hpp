#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace media_organize {

/// A fast 64-bit hash of a byte stream, for ruling files out before they are compared byte
/// for byte. Not cryptographic: two different inputs can be made to collide on purpose, so an
/// equal value only ever says "compare these", never "these are equal"; a different value
/// does prove the inputs differ.
///
/// It is the multiply-and-fold construction of the public-domain wyhash (Wang Yi): three lanes
/// each take 16 bytes per step through a 64×64→128-bit product whose halves are folded, so a
/// core hashes well above 10 GB/s. Written here (rather than taking a library) because it is
/// a few dozen lines, and neither OpenSSL nor the standard library offers a hash this fast:
/// OpenSSL's fastest digests (BLAKE2, SipHash) run at 1–2 GB/s, slower than the memory copy
/// of a read. Values are only compared within one machine's cache, never exchanged.
class FastHash {
public:
    explicit FastHash(std::uint64_t seed = 0) noexcept;

    void update(std::span<const unsigned char> bytes) noexcept;
    [[nodiscard]] std::uint64_t finish() const noexcept;

    /// The hash of one buffer.
    [[nodiscard]] static std::uint64_t of(std::span<const unsigned char> bytes, std::uint64_t seed = 0) noexcept {
        FastHash hash(seed);
        hash.update(bytes);
        return hash.finish();
    }

private:
    static constexpr std::size_t stripe = 48;
    void take_stripe(const unsigned char* p) noexcept;

    std::uint64_t lanes_[3];
    std::uint64_t total_ = 0;
    unsigned char pending_[stripe];
    std::size_t pending_size_ = 0;
};

}  // namespace media_organize
