#include "shared/private_folder.hpp"

#include "shared/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shared {
namespace {

constexpr mode_t others_bits = S_IRWXG | S_IRWXO;

/// Narrows an open file or folder to `mode` when it is this user's own and open to others.
void tighten_open(int fd, mode_t type, mode_t mode) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (info.st_mode & S_IFMT) != type || info.st_uid != ::geteuid()) return;
    if ((info.st_mode & others_bits) != 0) (void)::fchmod(fd, mode);
}

}  // namespace

std::expected<void, std::string> make_private_dirs(const std::filesystem::path& path) {
    std::filesystem::path so_far;
    for (const auto& part : path) {
        so_far /= part;
        if (::mkdir(so_far.c_str(), private_folder_mode) == 0) {
            // The umask may have taken the owner's own bits; a folder we made is set exactly.
            const UniqueFd made(::open(so_far.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made) (void)::fchmod(made.get(), private_folder_mode);
        } else if (const int error = errno; error != EEXIST) {
            // A folder on the way that exists but refuses a create (read-only, not ours) is fine.
            struct stat there {};
            if (::stat(so_far.c_str(), &there) != 0 || !S_ISDIR(there.st_mode)) return std::unexpected(errno_description(error));
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno_description(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(errno_description(ENOTDIR));
    tighten_own_folder(path);
    return {};
}

void tighten_own_folder(const std::filesystem::path& path) noexcept {
    // O_NOFOLLOW: a link at the name is refused, never followed to a folder someone chose to share.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) tighten_open(fd.get(), S_IFDIR, private_folder_mode);
}

void tighten_own_files(const std::filesystem::path& dir, std::initializer_list<std::string_view> prefixes) noexcept {
    try {
        auto folder = Directory::open(dir);
        if (!folder) return;
        while (const auto name = folder->next_name()) {
            bool wanted = false;
            for (const auto prefix : prefixes) wanted = wanted || name->starts_with(prefix);
            if (!wanted) continue;
            const auto info = folder->status(*name, FollowLinks::no);
            if (!info || !S_ISREG(info->st_mode) || info->st_uid != ::geteuid() || (info->st_mode & others_bits) == 0) continue;
            // Opened without following a link and without blocking on a pipe put there since the look.
            const UniqueFd fd(::open((dir / *name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (fd) tighten_open(fd.get(), S_IFREG, private_file_mode);
        }
    } catch (...) {
        // Out of memory building a path: the files stay as they were, as they have been.
    }
}

std::expected<void, std::string> make_file_private(int fd) {
    if (::fchmod(fd, private_file_mode) != 0) return std::unexpected(errno_description(errno));
    return {};
}

}  // namespace shared
