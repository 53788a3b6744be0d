#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shared {

/// The whole file's bytes; the error is the system's description.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

/// The rest of an open file's bytes, read into a buffer of the file's size when it is a
/// regular file; the error is the system's description.
[[nodiscard]] std::expected<std::string, std::string> read_open_file(int fd);

/// Makes a folder and its missing parents (0777 before the umask); the error is the system's description.
[[nodiscard]] std::expected<void, std::string> make_dirs(const std::filesystem::path& path);

/// Flushes a folder's entries to stable storage, so a rename inside it survives a power loss.
void sync_directory(const std::filesystem::path& dir) noexcept;

/// System error text for errno, as strerror words it.
[[nodiscard]] std::string errno_description(int error);

}  // namespace shared
