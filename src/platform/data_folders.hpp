#pragma once

#include "platform/os.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace platform {

/// An XDG base folder of the user's: the variable when it holds an absolute path (relative
/// ones are invalid by the base directory rules), else `fallback` under the home folder
/// (`shared::home_or_fallback`). Every per-user folder of this program is placed by this rule.
[[nodiscard]] std::filesystem::path xdg_base(const char* variable, std::string_view fallback);

/// The user's data folder: XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
[[nodiscard]] std::filesystem::path xdg_data_home();

/// The system data folders, most important first: the absolute entries of XDG_DATA_DIRS,
/// or /usr/local/share and /usr/share when it names none.
[[nodiscard]] std::vector<std::filesystem::path> xdg_data_dirs();

/// `xdg_data_home()` followed by `xdg_data_dirs()`: the order in which a user's files shadow
/// the system's.
[[nodiscard]] std::vector<std::filesystem::path> xdg_data_search_path();

inline constexpr std::string_view helper_folder_name = "com.kestrineproject.helper";

/// The helper data folder (responses, and the brain store by default), for the home folder
/// HOME, else USERPROFILE, else ".":
/// - macOS: "Library/Application Support/com.kestrineproject.helper" under the home folder;
/// - Linux: "com.kestrineproject.helper" in XDG_DATA_HOME (when absolute, else ~/.local/share).
/// On Linux, when only the folder of earlier versions (the macOS one under the home folder)
/// exists, it is first moved to the new place with one rename, so there is never a second live
/// copy and an interruption leaves it whole at one place or the other; the move is reported by
/// one line on standard error. A link there is moved as the link it is. A move that cannot be
/// made leaves the folder where it was, and that is the folder returned. What is found there
/// and not moved (both places in use, a link to no folder, a file) is reported once per
/// process, with the folder used.
[[nodiscard]] std::filesystem::path helper_data_dir(Os os = native_os);

/// Where the helper data folder belongs, without moving anything: `helper_data_dir` less its move.
[[nodiscard]] std::filesystem::path helper_data_place(Os os = native_os);

/// Where the menu-bar application keeps its log:
/// - macOS: "Library/Logs/orvane-helper/orvane-helper.log" under the home folder;
/// - Linux: "orvane-helper/orvane-helper.log" in XDG_STATE_HOME (when absolute, else ~/.local/state).
[[nodiscard]] std::filesystem::path log_file_path(Os os = native_os);

}  // namespace platform
