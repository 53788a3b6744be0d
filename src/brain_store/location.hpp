#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brain_store {

/// The brain directory, resolved afresh on every call: ORVANE_BRAIN_DIR as given (untrimmed)
/// unless it is unset, not UTF-8 or only white space; otherwise the helper data folder's
/// "brain" subfolder (`platform::helper_data_dir`).
[[nodiscard]] std::filesystem::path data_dir();

/// Files inside the brain directory.
inline constexpr std::string_view store_file_name = "canonical.json";
inline constexpr std::string_view lock_file_name = "canonical.lock";

/// Where a writer builds the next store file: the store file's name with its extension
/// replaced by "tmp-<pid>", so that each writer has its own.
[[nodiscard]] std::filesystem::path temp_store_path(const std::filesystem::path& dir);

}  // namespace brain_store
