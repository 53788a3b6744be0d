#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

/// Why a rename that must not replace anything failed.
struct RenameError {
    int code = 0;             ///< errno: EEXIST when the target appeared, EXDEV across volumes
    std::string description;  ///< the system's text
};

/// Renames `from` to `to` in one step and refuses to replace an existing `to`
/// (renameat2 RENAME_NOREPLACE on Linux, renamex_np RENAME_EXCL on macOS), so a file that
/// appears between a check and the rename is never destroyed.
[[nodiscard]] std::expected<void, RenameError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
