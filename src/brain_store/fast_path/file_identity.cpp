/*
 * Turns a file's status into the FileIdentity that tells one state of a file from another, taking
 * the device, inode, size, and the modification and change times to the nanosecond, each read from
 * the field names the platform uses.
 */
#include "brain_store/fast_path/file_identity.hpp"

#include <cerrno>

namespace brain_store {

FileIdentity identity_of(const struct stat& info) noexcept {
#if defined(__APPLE__)
    const auto& modified = info.st_mtimespec;
    const auto& changed = info.st_ctimespec;
#else
    const auto& modified = info.st_mtim;
    const auto& changed = info.st_ctim;
#endif
    return FileIdentity{
        .device = static_cast<std::uint64_t>(info.st_dev),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .size = static_cast<std::uint64_t>(info.st_size),
        .modified = {static_cast<std::int64_t>(modified.tv_sec), static_cast<std::int64_t>(modified.tv_nsec)},
        .changed = {static_cast<std::int64_t>(changed.tv_sec), static_cast<std::int64_t>(changed.tv_nsec)},
    };
}

// Reads the status through the descriptor rather than the path, so the identity is that of the
// file already open even after another is renamed over its name.
std::expected<FileIdentity, int> identity_of_fd(int fd) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno);
    return identity_of(info);
}

}  // namespace brain_store
