#pragma once

#include "platform/os.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

/// Installed memory in bytes; 0 when it cannot be told.
/// macOS: `sysctl -n hw.memsize` (exit status ignored). Linux: the kernel's sysinfo.
[[nodiscard]] std::uint64_t total_ram_bytes(Os os = native_os);

/// Space available to the user on the volume holding `folder`, in bytes, as `df -kP`
/// reports it (the same POSIX output on both sides); 0 when it cannot be told.
[[nodiscard]] std::uint64_t free_disk_bytes(const std::filesystem::path& folder);

/// The number `sysctl -n` printed: strict UTF-8, trimmed, an unsigned decimal; else 0.
[[nodiscard]] std::uint64_t parse_sysctl_number(std::string_view output) noexcept;

/// The available-blocks field of the first data line of `df -kP` output, times 1024; else 0.
[[nodiscard]] std::uint64_t parse_df_available_bytes(std::string_view output);

}  // namespace platform
