#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <dirent.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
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

/// Whether a status query follows a symbolic link at the name.
enum class FollowLinks { no, yes };

/// An open folder read entry by entry. Entry statuses are read relative to the open folder,
/// so a folder renamed or replaced while it is read cannot redirect them.
class Directory {
public:
    /// Opens `path` for reading; the error is the system's description.
    [[nodiscard]] static std::expected<Directory, std::string> open(const std::filesystem::path& path);

    /// The next entry's name as raw bytes ("." and ".." left out); nothing at the end, or
    /// when the folder cannot be read further. Valid until the next call.
    [[nodiscard]] std::optional<std::string_view> next_name();

    /// Status of an entry of this folder; nothing when it cannot be read.
    [[nodiscard]] std::optional<struct stat> status(std::string_view name, FollowLinks follow) const;

private:
    struct Closer {
        void operator()(DIR* dir) const noexcept { ::closedir(dir); }
    };
    explicit Directory(DIR* dir) : dir_(dir) {}
    std::unique_ptr<DIR, Closer> dir_;
};

}  // namespace shared
