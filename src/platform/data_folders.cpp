#include "platform/data_folders.hpp"

#include "shared/env.hpp"
#include "shared/text.hpp"
#include "shared/diagnostics.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

namespace fs = std::filesystem;

bool exists_no_follow(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

/// Whether `path` exists as anything but an empty folder.
bool holds_something(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return true;
    std::error_code ec;
    const bool empty = fs::is_empty(path, ec);
    return ec || !empty;
}

/// Says, once per process, what was found at the old place that is not moved, and which
/// folder is used instead: a folder that seems empty would otherwise be all the user sees.
std::atomic<bool> said_what_was_found{false};

template <typename... Args>
void say_once(fmt::format_string<Args...> format, Args&&... args) {
    if (!said_what_was_found.exchange(true)) shared::diagnostic(format, std::forward<Args>(args)...);
}

/// Moves the folder of earlier versions to `target` when only it exists. Returns the folder
/// to use. A link at the old place (the user keeps the folder elsewhere) is moved as it is,
/// so the new place names the same folder; the data it names stays where it is.
fs::path move_once(const fs::path& old_place, const fs::path& target) {
    struct stat info {};
    if (::lstat(old_place.c_str(), &info) != 0) return target;
    const auto old_text = shared::utf8_lossy(old_place.native());
    const auto target_text = shared::utf8_lossy(target.native());
    if (holds_something(target)) {
        say_once("found the helper data folder of an earlier version at {} as well as {}; {} is used, and {} is left as it is", old_text,
                 target_text, target_text, old_text);
        return target;
    }
    const bool link = S_ISLNK(info.st_mode);
    struct stat named {};
    if (link ? ::stat(old_place.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) : !S_ISDIR(info.st_mode)) {
        say_once("found {} where the helper data folder of an earlier version would be, but it is {}; {} is used", old_text,
                 link ? "a link to no folder" : "not a folder", target_text);
        return target;
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // A link does not replace a folder by rename: the empty folder a run cut short before
    // its move left at the new place is removed first.
    if (link) ::rmdir(target.c_str());
    // One rename: the folder is whole at the old place or at the new one, whatever happens.
    // An empty folder at the new place (made by a run interrupted before its move) is
    // replaced by it.
    if (::rename(old_place.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (exists_no_follow(target) && !exists_no_follow(old_place)) return target;  // another process moved it
        shared::diagnostic("could not move the helper data folder from {} to {} ({}); it stays where it is", old_text, target_text,
                           std::strerror(error));
        return old_place;
    }
    if (link) {
        shared::diagnostic("moved the link {} to the helper data folder to {}; the folder it names stays where it is", old_text,
                           target_text);
    } else {
        shared::diagnostic("moved the helper data folder from {} to {}", old_text, target_text);
    }
    return target;
}

}  // namespace

fs::path helper_data_place(Os os) {
    if (os == Os::macos) return shared::home_or_fallback() / "Library" / "Application Support" / helper_folder_name;
    return xdg_data_home() / helper_folder_name;
}

fs::path helper_data_dir(Os os) {
    if (os == Os::macos) return helper_data_place(os);
    return move_once(helper_data_place(Os::macos), helper_data_place(os));
}

fs::path log_file_path(Os os) {
    if (os == Os::macos) return shared::home_or_fallback() / "Library" / "Logs" / "orvane-helper" / "orvane-helper.log";
    return xdg_base("XDG_STATE_HOME", ".local/state") / "orvane-helper" / "orvane-helper.log";
}

std::filesystem::path xdg_base(const char* variable, std::string_view fallback) {
    if (auto value = shared::env_bytes(variable); value && value->starts_with('/')) return *value;
    return shared::home_or_fallback() / fallback;
}

std::filesystem::path xdg_data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

std::vector<std::filesystem::path> xdg_data_dirs() {
    std::vector<std::filesystem::path> dirs;
    const auto value = shared::env_bytes("XDG_DATA_DIRS").value_or("");
    std::string_view rest = value;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto item = rest.substr(0, colon);
        // Relative entries are invalid by the base directory rules and would depend on our cwd.
        if (item.starts_with('/')) dirs.emplace_back(item);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

std::vector<std::filesystem::path> xdg_data_search_path() {
    auto dirs = xdg_data_dirs();
    dirs.insert(dirs.begin(), xdg_data_home());
    return dirs;
}

}  // namespace platform
