#include "shared/directory.hpp"

#include "shared/files.hpp"

#include <fcntl.h>

#include <cerrno>

namespace shared {

std::expected<Directory, std::string> Directory::open(const std::filesystem::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::unexpected(errno_description(errno));
    return Directory(dir);
}

std::optional<std::string_view> Directory::next_name() {
    while (const dirent* entry = ::readdir(dir_.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") return name;
    }
    return std::nullopt;
}

std::optional<struct stat> Directory::status(std::string_view name, FollowLinks follow) const {
    struct stat info {};
    const std::string owned(name);
    if (::fstatat(::dirfd(dir_.get()), owned.c_str(), &info, follow == FollowLinks::yes ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info;
}

}  // namespace shared
