#include "brain_store/write_lock.hpp"

#include "brain_store/location.hpp"
#include "shared/files.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace brain_store {
namespace {

bool same_file(int fd, const std::filesystem::path& path) noexcept {
    struct stat open_file {}, at_path {};
    return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &at_path) == 0 && open_file.st_dev == at_path.st_dev &&
           open_file.st_ino == at_path.st_ino;
}

/// One exclusive create. The advisory lock is taken before the process id is written, so a
/// lock file with an id in it always had a live holder at some point. The error is the errno
/// value; EEXIST also covers the rare case where a writer judged our brand-new file stale in
/// the moment between our create and our advisory lock, broke it and took the lock itself.
std::expected<shared::UniqueFd, int> try_create(const std::filesystem::path& lock) {
    shared::UniqueFd fd(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(errno);
    int rc = 0;
    while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    // Without advisory locks (some network volumes) the file alone is the lock.
    if (rc == 0 && !same_file(fd.get(), lock)) return std::unexpected(EEXIST);
    const std::string pid = std::to_string(::getpid());
    [[maybe_unused]] const ssize_t ignored = ::write(fd.get(), pid.data(), pid.size());
    return fd;
}

enum class Holder {
    gone,     ///< no lock file any more (or a new one appeared): try again
    running,  ///< its holder still holds the advisory lock
    ended,    ///< nobody holds it; we now hold its advisory lock until it is deleted
    unknown,  ///< cannot be told (unreadable file, no advisory locks on this volume)
};

struct Inspection {
    Holder holder = Holder::unknown;
    shared::UniqueFd fd;
};

Inspection inspect(const std::filesystem::path& lock) {
    shared::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {errno == ENOENT ? Holder::gone : Holder::unknown, {}};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return {error == EWOULDBLOCK ? Holder::running : Holder::unknown, std::move(fd)};
    }
    if (!same_file(fd.get(), lock)) return {Holder::gone, {}};
    return {Holder::ended, std::move(fd)};
}

std::string holder_pid(int fd) {
    char buf[32];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("unknown");
}

}  // namespace

WriteLock::WriteLock(WriteLock&& other) noexcept
    : path_(std::exchange(other.path_, std::nullopt)), fd_(std::move(other.fd_)) {}

WriteLock& WriteLock::operator=(WriteLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::exchange(other.path_, std::nullopt);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

void WriteLock::release() noexcept {
    // Delete while still holding the advisory lock, so nobody mistakes the file for a stale one.
    if (path_) ::unlink(path_->c_str());
    path_.reset();
    fd_.reset();
}

std::expected<WriteLock, std::string> take_write_lock(const std::filesystem::path& dir, const LockPatience& patience) {
    (void)shared::make_dirs(dir);  // a failure shows up when the store file is written
    const auto lock = dir / lock_file_name;
    for (int attempt = 0; attempt < patience.attempts; ++attempt) {
        if (auto fd = try_create(lock)) return WriteLock(lock, std::move(*fd));
        std::this_thread::sleep_for(patience.pause);
    }

    const auto deadline = std::chrono::steady_clock::now() + patience.live_holder_wait;
    for (;;) {
        Inspection seen = inspect(lock);
        if (seen.holder == Holder::running) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::unexpected(fmt::format("canonical.lock held by running process {}", holder_pid(seen.fd.get())));
            }
            seen.fd.reset();
            std::this_thread::sleep_for(patience.pause);
        } else if (seen.holder != Holder::gone) {
            // Left behind by a writer that ended (or beyond telling): break it. The ended
            // holder's advisory lock is kept until the file is deleted, so two writers never
            // break the same lock, and neither deletes a lock taken since.
            const bool removed = ::unlink(lock.c_str()) == 0 || errno == ENOENT;
            seen.fd.reset();
            auto fd = try_create(lock);
            if (fd) return WriteLock(lock, std::move(*fd));
            if (!removed || fd.error() != EEXIST) return WriteLock();  // go on without the lock
            continue;  // another writer took the lock in between; it is running
        }
        auto fd = try_create(lock);
        if (fd) return WriteLock(lock, std::move(*fd));
        if (fd.error() != EEXIST) return WriteLock();
    }
}

}  // namespace brain_store
