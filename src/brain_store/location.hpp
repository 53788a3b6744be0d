#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brain_store {

/// The brain directory, resolved afresh on every call: ORVANE_BRAIN_DIR as given (untrimmed)
/// unless it is unset, not UTF-8 or only white space; otherwise the helper data folder's
/// "brain" subfolder (`platform::helper_data_dir`).
[[nodiscard]] std::filesystem::path data_dir();

/// Makes the brain directory `dir` (0700, with its missing parents) for a writer, and tightens
/// what an earlier version left open to other users: the folder itself, the helper data
/// folder around it when it is the default one, and the store's files in it (never a link,
/// never another user's). The error is the system's description.
[[nodiscard]] std::expected<void, std::string> make_brain_dir(const std::filesystem::path& dir);

/// Files inside the brain directory.
inline constexpr std::string_view store_file_name = "canonical.json";
inline constexpr std::string_view lock_file_name = "canonical.lock";

/// Where a writer builds the next store file: the store file's name with its extension
/// replaced by "tmp-<pid>", so that each writer has its own.
[[nodiscard]] std::filesystem::path temp_store_path(const std::filesystem::path& dir);

}  // namespace brain_store
