#pragma once

#include "media_organize/classify.hpp"
#include "media_organize/file_key.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace media_organize {

/// Deepest folder level below the root that is still listed.
inline constexpr int max_walk_depth = 12;

/// What the walk learnt about a file's metadata, following symbolic links.
struct FileFacts {
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime_seconds;  ///< nothing when unknown or before 1970
    FileKey key;                                ///< what the duplicate pass's cache knows the file by
};

/// A media file the walk found.
struct Found {
    std::string path;       ///< the folder's path joined with the entry name, as UTF-8 text
    std::string real_path;  ///< the same path in the file system's own bytes (a `std::filesystem::path`
                            ///< would cost a list of its components for each of many files)
    std::string extension;  ///< lower-cased, one of the media extensions
    MediaKind kind = MediaKind::audio;
    std::optional<FileFacts> facts;  ///< nothing when the metadata could not be read
};

/// Walks `root` depth first in the order the system lists each folder, entering a folder as
/// soon as it is met, at most `max_walk_depth` levels deep. Names beginning with "." are
/// skipped (hidden folders are not entered), symbolic links are not followed, folders that
/// cannot be listed are skipped silently. Stops once `limit` files are found. The metadata of
/// large folders' files is read on a second thread while the walk goes on.
[[nodiscard]] std::vector<Found> walk_media(const std::filesystem::path& root, std::size_t limit);

}  // namespace media_organize
