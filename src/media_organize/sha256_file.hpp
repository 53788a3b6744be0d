#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace media_organize {

using Sha256Digest = std::array<unsigned char, 32>;

/// Size of the blocks a file is read in while it is hashed.
inline constexpr std::size_t hash_block_size = 65536;

/// SHA-256 of a file's whole content, read from start to end in 64 KiB blocks. Nothing when
/// the file cannot be opened or a read fails. The digest that defines a duplicate group: the
/// duplicate pass reaches the same groups by comparing bytes, and its tests check it against this.
[[nodiscard]] std::optional<Sha256Digest> sha256_file(const std::filesystem::path& path);

/// The digest as 64 lower-case hexadecimal characters.
[[nodiscard]] std::string to_hex(const Sha256Digest& digest);

}  // namespace media_organize
