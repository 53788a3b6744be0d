#pragma once

#include <sys/stat.h>

#include <dirent.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shared {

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
