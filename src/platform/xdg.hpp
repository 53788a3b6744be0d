#pragma once

#include <filesystem>
#include <vector>

namespace platform {

/// The user's data folder: XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
[[nodiscard]] std::filesystem::path xdg_data_home();

/// The system data folders, most important first: the absolute entries of XDG_DATA_DIRS,
/// or /usr/local/share and /usr/share when it names none.
[[nodiscard]] std::vector<std::filesystem::path> xdg_data_dirs();

/// `xdg_data_home()` followed by `xdg_data_dirs()`: the order in which a user's files shadow
/// the system's.
[[nodiscard]] std::vector<std::filesystem::path> xdg_data_search_path();

}  // namespace platform
