#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shared {

/// Replaces the file at `path` with `bytes` (created with `mode` before the umask): the bytes go
/// to a fresh sibling that is flushed and renamed over `path`, so a reader sees the old file
/// or the new one, never a part, and a symbolic link at `path` is replaced rather than
/// followed. On failure the sibling is removed and `path` is untouched; the error is the
/// system's description.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                                     mode_t mode = 0666);

}  // namespace shared
