#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace media_organize {

/// Why a move or copy did not happen. `target_taken` says that something already exists at
/// the target: nothing was changed, and the caller may try another name.
struct TransferError {
    std::string text;
    bool target_taken = false;
};

using TransferResult = std::expected<void, TransferError>;

/// Whether a copy takes over the source's access and modification times.
enum class KeepTimes { no, yes };

/// Copies a file's content to `to`, which must not exist yet (it is created exclusively, so
/// nothing that appears there meanwhile is overwritten). The new file gets the source's
/// permission bits. A copy that fails halfway is removed again.
[[nodiscard]] TransferResult copy_file_exclusive(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 KeepTimes keep_times = KeepTimes::no);

/// Moves a file, creating the target's missing parent folders first. A rename that would
/// replace an existing target is refused (`target_taken`). When renaming is not possible (for
/// instance across volumes) the content is copied exclusively, the sizes are compared
/// ("size mismatch after cross-device move" removes the copy) and the source is deleted; if
/// that deletion fails, both files stay and the error is reported.
[[nodiscard]] TransferResult move_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// Creates the parent folder of `path` and its missing ancestors (0777 before the umask).
[[nodiscard]] std::expected<void, std::string> make_parent_dirs(const std::filesystem::path& path);

}  // namespace media_organize
