#pragma once

#include <sys/uio.h>

#include <expected>
#include <filesystem>
#include <span>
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

/// Writes every byte of `pieces` to `fd` in order, retrying after signals and short writes;
/// the error is the system's description ("failed to write whole buffer" when nothing moves).
[[nodiscard]] std::expected<void, std::string> write_pieces(int fd, std::span<const iovec> pieces);

/// System error text for errno, as strerror words it.
[[nodiscard]] std::string errno_description(int error);

}  // namespace shared
