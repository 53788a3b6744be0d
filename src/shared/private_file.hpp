#pragma once

#include "shared/fd.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shared {

// Job, result, undo and log files live in a temporary folder that may be shared with other
// users (TMPDIR can name any folder). Another user can plant a file or a link at their names
// there, so these are the only ways they are opened: never through a symbolic link at the
// name, and only when the file is this user's own and nobody else may write to it. A file
// that fails the checks is not touched at all (not even emptied).

/// Opens such a file for writing, creating it 0600; an existing file is kept as it is.
[[nodiscard]] std::expected<UniqueFd, std::string> open_own_for_writing(const std::filesystem::path& path);

/// `open_own_for_writing`, then emptied.
[[nodiscard]] std::expected<UniqueFd, std::string> open_for_rewrite_nofollow(const std::filesystem::path& path);

/// Replaces the whole content of such a file in place: written over from the start, then cut
/// to length (a reader may meet it half written); the error is the system's description.
[[nodiscard]] std::expected<void, std::string> rewrite_file_nofollow(const std::filesystem::path& path, std::string_view bytes);

/// Reads such a file; it must also be a regular file. Errors: the system's description (so
/// "No such file or directory" for a missing file), or why the file was refused.
[[nodiscard]] std::expected<std::string, std::string> read_file_nofollow(const std::filesystem::path& path);

/// The end of a file read by `read_file_tail_nofollow`.
struct FileTail {
    std::string bytes;
    bool whole = true;  ///< false when the file was longer and `bytes` start somewhere inside it
};

/// `read_file_nofollow`, reading at most the last `max_bytes` of the file, however long it is.
[[nodiscard]] std::expected<FileTail, std::string> read_file_tail_nofollow(const std::filesystem::path& path, std::size_t max_bytes);

/// Why an open file may not be trusted as this user's own, or nothing when it may.
[[nodiscard]] std::expected<void, std::string> check_own_file(int fd);

}  // namespace shared
