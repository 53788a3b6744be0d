#include "shared/private_file.hpp"

#include "shared/files.hpp"
#include "shared/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shared {

std::expected<void, std::string> check_own_file(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno_description(errno));
    if (info.st_uid != ::geteuid()) return std::unexpected(std::string("not this user's own file"));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(std::string("writable by other users"));
    return {};
}

std::expected<UniqueFd, std::string> open_own_for_writing(const std::filesystem::path& path) {
    // Not truncated on opening: a file that turns out to be someone else's keeps its bytes.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(errno_description(errno));
    if (auto own = check_own_file(fd.get()); !own) return std::unexpected(own.error());
    return fd;
}

std::expected<UniqueFd, std::string> open_for_rewrite_nofollow(const std::filesystem::path& path) {
    auto fd = open_own_for_writing(path);
    if (fd && ::ftruncate(fd->get(), 0) != 0) return std::unexpected(errno_description(errno));
    return fd;
}

std::expected<void, std::string> rewrite_file_nofollow(const std::filesystem::path& path, std::string_view bytes) {
    // Overwritten from the start and then cut to length, not emptied first: ext4 flushes a
    // file that was truncated to nothing when it is closed, which made each of the thousands
    // of progress writes of a scan wait for the disk.
    auto fd = open_own_for_writing(path);
    if (!fd) return std::unexpected(fd.error());
    if (auto written = write_all(fd->get(), bytes); !written) return written;
    if (::ftruncate(fd->get(), static_cast<off_t>(bytes.size())) != 0) return std::unexpected(errno_description(errno));
    return {};
}

namespace {

/// Opens a file for `read_file_nofollow` and its tail reader, with all of their checks.
std::expected<UniqueFd, std::string> open_own_regular_file(const std::filesystem::path& path, struct stat& info) {
    // Non-blocking, so that a named pipe at the name cannot hold the reader; it is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_description(errno));
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_description(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    if (auto own = check_own_file(fd.get()); !own) return std::unexpected(own.error());
    return fd;
}

}  // namespace

std::expected<std::string, std::string> read_file_nofollow(const std::filesystem::path& path) {
    struct stat info {};
    auto fd = open_own_regular_file(path, info);
    if (!fd) return std::unexpected(fd.error());
    return read_open_file(fd->get());
}

std::expected<FileTail, std::string> read_file_tail_nofollow(const std::filesystem::path& path, std::size_t max_bytes) {
    struct stat info {};
    auto fd = open_own_regular_file(path, info);
    if (!fd) return std::unexpected(fd.error());
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t start = size > max_bytes ? size - max_bytes : 0;
    // Another process may be rewriting the file meanwhile: what it holds from `start` on, as
    // far as it reached when we looked (a file that shrank since gives less).
    const std::size_t want = size - start;
    FileTail tail{std::string(want, '\0'), start == 0};
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd->get(), tail.bytes.data() + got, want - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_description(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    tail.bytes.resize(got);
    return tail;
}

}  // namespace shared
