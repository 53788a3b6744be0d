#include "brain_store/write_lock.hpp"

#include "brain_store/store_file.hpp"
#include "shared/files.hpp"
#include "shared/private_folder.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace brain_store {
namespace {

using Clock = std::chrono::steady_clock;

bool same_inode(const struct stat& a, const struct stat& b) noexcept { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// Whether the open file is still the one at `path` (never following a link there).
bool same_file(int fd, const std::filesystem::path& path) noexcept {
    struct stat open_file {
    }, at_path{};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &at_path) == 0 && same_inode(open_file, at_path);
}

int lock_fd(int fd, int operation) noexcept {
    int rc = 0;
    while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {}
    return rc == 0 ? 0 : errno;
}

/// One exclusive create, never through a link at the name. The advisory lock is taken before
/// the process id is written, so a lock file with an id in it always had a live holder at some
/// point. The error is the errno value; EEXIST also covers the rare case where a writer judged
/// our brand-new file stale in the moment between our create and our advisory lock, broke it
/// and took the lock itself.
std::expected<shared::UniqueFd, int> try_create(const std::filesystem::path& lock) {
    shared::UniqueFd fd(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, shared::private_file_mode));
    if (!fd) return std::unexpected(errno);
    (void)shared::make_file_private(fd.get());
    // Without advisory locks (some network volumes answer ENOLCK) the file alone is the lock,
    // and other writers judge its holder by the process id in it.
    if (lock_fd(fd.get(), LOCK_EX) == 0 && !same_file(fd.get(), lock)) return std::unexpected(EEXIST);
    const std::string pid = std::to_string(::getpid());
    [[maybe_unused]] const ssize_t ignored = ::write(fd.get(), pid.data(), pid.size());
    return fd;
}

/// Opens a symbolic link itself rather than what it names.
#if defined(O_PATH)
constexpr int link_open_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int link_open_flags = O_SYMLINK | O_RDONLY | O_CLOEXEC;
#endif

enum class Holder {
    gone,        ///< no lock file any more (or a new one appeared): try again
    running,     ///< its holder still holds the advisory lock
    ended,       ///< nobody holds it; we now hold its advisory lock until it is deleted
    link,        ///< a symbolic link, which no writer ever creates: stale
    not_a_file,  ///< a folder or anything else that is not a lock file
    unknown,     ///< advisory locks cannot tell (ENOLCK): judged by the process id in it
    unreadable,  ///< cannot even be looked at
};

struct Inspection {
    Holder holder = Holder::unreadable;
    struct stat seen {};
    shared::UniqueFd fd;
    int error = 0;
};

Inspection inspect(const std::filesystem::path& lock) {
    Inspection out;
    if (::lstat(lock.c_str(), &out.seen) != 0) {
        out.error = errno;
        out.holder = out.error == ENOENT ? Holder::gone : Holder::unreadable;
        return out;
    }
    if (S_ISLNK(out.seen.st_mode)) {
        // Held open (the link itself, not what it names) so that its inode number cannot be
        // given to a new lock file while we decide; see `break_stale`.
        out.fd = shared::UniqueFd(::open(lock.c_str(), link_open_flags));
        if (!out.fd) {
            out.error = errno;
            out.holder = out.error == ENOENT ? Holder::gone : Holder::unreadable;
        } else {
            out.holder = same_file(out.fd.get(), lock) ? Holder::link : Holder::gone;
        }
        return out;
    }
    if (!S_ISREG(out.seen.st_mode)) {
        out.holder = Holder::not_a_file;
        return out;
    }
    out.fd = shared::UniqueFd(::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!out.fd) {
        out.error = errno;
        // Replaced since the look (by a link, or removed): look again.
        out.holder = out.error == ENOENT || out.error == ELOOP ? Holder::gone : Holder::unreadable;
        return out;
    }
    if (!same_file(out.fd.get(), lock)) {
        out.holder = Holder::gone;
        return out;
    }
    const int error = lock_fd(out.fd.get(), LOCK_EX | LOCK_NB);
    if (error == 0) {
        out.holder = same_file(out.fd.get(), lock) ? Holder::ended : Holder::gone;
    } else {
        out.holder = error == EWOULDBLOCK ? Holder::running : Holder::unknown;
    }
    return out;
}

/// The process id written in the lock file, or nothing.
std::optional<pid_t> holder_pid(int fd) {
    char buf[24];
    const ssize_t n = fd >= 0 ? ::pread(fd, buf, sizeof buf - 1, 0) : -1;
    if (n <= 0) return std::nullopt;
    long pid = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] < '0' || buf[i] > '9' || pid > 100'000'000) return std::nullopt;
        pid = pid * 10 + (buf[i] - '0');
    }
    return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}

std::string pid_text(int fd) {
    const auto pid = holder_pid(fd);
    return pid ? std::to_string(*pid) : std::string("unknown");
}

/// Without advisory locks: a holder is known to have ended only when no process of its id
/// exists. A process of another user (EPERM) or an id that cannot be read counts as running.
bool holder_known_ended(int fd) {
    const auto pid = holder_pid(fd);
    return pid && *pid != ::getpid() && ::kill(*pid, 0) != 0 && errno == ESRCH;
}

/// Deletes the stale lock file open as `stale` unless something else has taken its place
/// since. Comparing the open file with the name is exact: while it is open its inode number
/// cannot be given to a new file. Writers that break locks take turns through an advisory lock
/// on the brain directory, so two of them never both judge the same stale file and then delete
/// a fresh lock the other just created; without advisory locks, the same-file check alone
/// narrows that to an instant. Returns 0, or the errno value of a failed deletion.
int break_stale(const std::filesystem::path& dir, const std::filesystem::path& lock, int stale, Clock::time_point deadline,
                std::chrono::milliseconds pause) {
    shared::UniqueFd guard(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (guard) {
        while (lock_fd(guard.get(), LOCK_EX | LOCK_NB) == EWOULDBLOCK && Clock::now() < deadline) std::this_thread::sleep_for(pause);
    }
    if (!same_file(stale, lock)) return 0;  // already replaced: look again
    return ::unlink(lock.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

WriteLock::WriteLock(WriteLock&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)), fd_(std::move(other.fd_)) {}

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
    if (auto made = make_brain_dir(dir); !made) return std::unexpected(fmt::format("mkdir failed: {}", made.error()));
    const auto lock = dir / lock_file_name;
    int last_error = 0;
    for (int attempt = 0; attempt < patience.attempts; ++attempt) {
        auto fd = try_create(lock);
        if (fd) return WriteLock(lock, std::move(*fd));
        last_error = fd.error();
        if (last_error == EEXIST) {
            // A lock file whose advisory lock nobody holds was left by a writer that ended (one
            // killed right after its reply, while it indexed): stale at once, so the push goes
            // on without waiting. A writer between its create and its advisory lock that loses
            // its file this way sees so and tries again.
            Inspection seen = inspect(lock);
            if (seen.holder == Holder::ended &&
                break_stale(dir, lock, seen.fd.get(), Clock::now() + patience.live_holder_wait, patience.pause) == 0) {
                continue;
            }
        }
        std::this_thread::sleep_for(patience.pause);
    }
    if (last_error != EEXIST) {
        return std::unexpected(fmt::format("cannot create {}: {}", lock.string(), shared::errno_description(last_error)));
    }

    // The lock has been there for the whole of the attempts. Break it only once its holder is
    // known to have ended; a holder that may be running is waited for until the deadline.
    const auto deadline = Clock::now() + patience.live_holder_wait;
    for (;;) {
        Inspection seen = inspect(lock);
        switch (seen.holder) {
            case Holder::gone: break;
            case Holder::unreadable:
                return std::unexpected(fmt::format("cannot examine {}: {}", lock.string(), shared::errno_description(seen.error)));
            case Holder::not_a_file:
                return std::unexpected(fmt::format("cannot take the write lock: {} is {}; remove it", lock.string(),
                                                   S_ISDIR(seen.seen.st_mode) ? "a folder" : "not a regular file"));
            case Holder::running:
            case Holder::unknown:
                if (seen.holder == Holder::running || !holder_known_ended(seen.fd.get())) {
                    if (Clock::now() >= deadline) {
                        return std::unexpected(fmt::format("{} held by {} process {}", lock_file_name,
                                                           seen.holder == Holder::running ? "running" : "possibly running",
                                                           pid_text(seen.fd.get())));
                    }
                    break;
                }
                [[fallthrough]];
            case Holder::ended:
            case Holder::link:
                // Left behind by a writer that ended, or a link nobody of ours made: break it.
                if (const int error = break_stale(dir, lock, seen.fd.get(), deadline, patience.pause); error != 0) {
                    return std::unexpected(fmt::format("cannot remove the stale {}: {}", lock.string(), shared::errno_description(error)));
                }
                break;
        }
        seen.fd.reset();
        auto fd = try_create(lock);
        if (fd) return WriteLock(lock, std::move(*fd));
        if (fd.error() != EEXIST) {
            return std::unexpected(fmt::format("cannot create {}: {}", lock.string(), shared::errno_description(fd.error())));
        }
        if (Clock::now() >= deadline) {
            return std::unexpected(fmt::format("cannot take the write lock {}: another writer keeps taking it", lock.string()));
        }
        std::this_thread::sleep_for(patience.pause);
    }
}

bool writer_at_work(const std::filesystem::path& dir) {
    const shared::UniqueFd fd(::open((dir / lock_file_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    // A shared advisory lock is refused only while a writer holds its exclusive one; when it is
    // granted it goes with the descriptor a moment later.
    return lock_fd(fd.get(), LOCK_SH | LOCK_NB) == EWOULDBLOCK;
}

}  // namespace brain_store
