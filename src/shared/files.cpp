#include "shared/files.hpp"

#include "shared/fd.hpp"
#include "shared/process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include <algorithm>

namespace shared {

std::string errno_description(int error) { return std::strerror(error); }

std::expected<void, std::string> write_pieces(int fd, std::span<const iovec> given) {
    std::vector<iovec> pieces(given.begin(), given.end());
    std::size_t next = 0;
    while (next < pieces.size()) {
        if (pieces[next].iov_len == 0) {
            ++next;
            continue;
        }
        const auto count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd, pieces.data() + next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_description(errno));
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        auto left = static_cast<std::size_t>(n);
        while (next < pieces.size() && left >= pieces[next].iov_len) left -= pieces[next++].iov_len;
        if (left > 0) {
            pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + left;
            pieces[next].iov_len -= left;
        }
    }
    return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_description(errno));
    return read_open_file(fd.get());
}

std::expected<std::string, std::string> read_open_file(int fd) {
    struct stat info {};
    std::string out;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        // Regular files are read straight into a buffer of their size: no regrowth on a
        // 100 MB store.
        out.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_description(errno));
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        if (got < static_cast<std::size_t>(info.st_size)) return out;
    }
    auto rest = read_all(fd);
    if (!rest) return std::unexpected(rest.error());
    out += *rest;
    return out;
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Something other than a folder in the way: libstdc++ says "Not a directory", libc++ passes
    // on mkdir's "File exists"; the first tells the user what is wrong, on every system.
    if (ec == std::errc::file_exists) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return std::unexpected(ec.message());
    return {};
}

void sync_directory(const std::filesystem::path& dir) noexcept {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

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
