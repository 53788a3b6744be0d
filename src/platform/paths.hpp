#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

/// Path of the running executable as the system reports it; the error is the system's description.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

/// Whether `path` names the file this process runs from: an executable regular file that is
/// (on Linux) the very file the process was started from, not one put there since.
[[nodiscard]] bool is_running_executable(const std::filesystem::path& path);

/// The per-user temporary folder the system offers (macOS: the user's confstr folder;
/// Linux: XDG_RUNTIME_DIR when set), or nothing.
[[nodiscard]] std::optional<std::filesystem::path> user_temp_dir();

/// Where helper processes of one user share temporary files: TMPDIR when set and not empty,
/// else `user_temp_dir()`, else "/tmp".
[[nodiscard]] std::filesystem::path temp_dir();

}  // namespace platform
