#pragma once
// The menu-bar application's windows belong to two processes: the application (tray icon,
// menus, dialogs) and its status window's process, a child of it.
#include "support/x_session.hpp"

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

/// The main window's title, as a pattern for `xdotool search --name`.
inline const std::string main_title = "^Kestrine Mission Control$";

/// Whether the build has the menu-bar module: the tests that drive it skip themselves without.
inline bool module_built() { return std::filesystem::exists(std::filesystem::path(ORVANE_BINARY).parent_path() / "orvane-menubar.so"); }

/// Where screenshots of a run are kept for people (the test's working folder is in the build tree).
inline std::filesystem::path shot_path(std::string_view name) { return std::filesystem::current_path() / "gui-shots" / name; }

/// The processes whose parent is `pid`.
inline std::vector<pid_t> child_processes(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid) children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

/// `xdotool search` for windows of the application `pid` or of its children (`criteria` as for
/// search_windows, without --pid).
inline std::vector<std::string> app_windows(pid_t pid, const std::vector<std::string>& criteria) {
    std::vector<pid_t> owners{pid};
    for (const pid_t child : child_processes(pid)) owners.push_back(child);
    std::vector<std::string> ids;
    for (const pid_t owner : owners) {
        std::vector<std::string> argv{"--pid", std::to_string(owner)};
        argv.insert(argv.end(), criteria.begin(), criteria.end());
        for (auto& id : search_windows(argv)) ids.push_back(std::move(id));
    }
    return ids;
}

}  // namespace test_support
