#include "platform/data_folders.hpp"

#include "platform/xdg.hpp"
#include "shared/env.hpp"
#include "shared/text.hpp"
#include "shared/diagnostics.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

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

/// Moves the folder of earlier versions to `target` when only it exists. Returns the folder
/// to use.
fs::path move_once(const fs::path& old_place, const fs::path& target) {
    if (holds_something(target)) return target;
    struct stat info {};
    if (::lstat(old_place.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return target;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // One rename: the folder is whole at the old place or at the new one, whatever happens.
    // An empty folder at the new place (made by a run interrupted before its move) is
    // replaced by it.
    if (::rename(old_place.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (exists_no_follow(target) && !exists_no_follow(old_place)) return target;  // another process moved it
        shared::diagnostic("could not move the helper data folder from {} to {} ({}); it stays where it is",
                           shared::utf8_lossy(old_place.native()), shared::utf8_lossy(target.native()), std::strerror(error));
        return old_place;
    }
    shared::diagnostic("moved the helper data folder from {} to {}", shared::utf8_lossy(old_place.native()),
                       shared::utf8_lossy(target.native()));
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

}  // namespace platform
