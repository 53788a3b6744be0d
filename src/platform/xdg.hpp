#pragma once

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

}  // namespace platform
