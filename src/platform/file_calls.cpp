#include "platform/file_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::expected<void, RenameError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__APPLE__)
    const int rc = ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL);
#else
    const int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#endif
    if (rc == 0) return {};
    const int error = errno;
    return std::unexpected(RenameError{error, std::strerror(error)});
}

bool flush_file_data(int fd) noexcept {
#if defined(__APPLE__)
    // macOS declares no fdatasync; fsync flushes the data as well, as the rest of the
    // program's saves do.
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

shared::UnixTime modification_time(const struct stat& info) noexcept {
    const auto spec = access_and_modification_times(info)[1];
    return {static_cast<std::int64_t>(spec.tv_sec), static_cast<std::uint32_t>(spec.tv_nsec)};
}

std::array<struct timespec, 2> access_and_modification_times(const struct stat& info) noexcept {
#if defined(__APPLE__)
    return {info.st_atimespec, info.st_mtimespec};
#else
    return {info.st_atim, info.st_mtim};
#endif
}

shared::UnixTime change_time(const struct stat& info) noexcept {
#if defined(__APPLE__)
    const auto& spec = info.st_ctimespec;
#else
    const auto& spec = info.st_ctim;
#endif
    return {static_cast<std::int64_t>(spec.tv_sec), static_cast<std::uint32_t>(spec.tv_nsec)};
}

void advise_sequential(int fd) noexcept {
#if defined(POSIX_FADV_SEQUENTIAL)
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)fd;
#endif
}

void advise_will_need(int fd, std::uint64_t offset, std::uint64_t length) noexcept {
#if defined(POSIX_FADV_WILLNEED)
    (void)::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
#else
    (void)fd, (void)offset, (void)length;
#endif
}

}  // namespace platform
