#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace media_organize {

/// What tells one state of a file from another without reading it: a file whose key is
/// unchanged has not been written, replaced, renamed or had its times set since (each of
/// these changes the inode, the size or the change time, which nobody can set back).
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  ///< modification time, nanoseconds since 1970
    std::int64_t ctime_ns = 0;  ///< status change time, nanoseconds since 1970

    friend bool operator==(const FileKey&, const FileKey&) = default;
};

[[nodiscard]] FileKey file_key_of(const struct stat& info) noexcept;

/// The key of whatever is at `path` itself (a link is not followed); nothing when there is nothing.
[[nodiscard]] std::optional<FileKey> file_key_at(const std::filesystem::path& path);

}  // namespace media_organize
