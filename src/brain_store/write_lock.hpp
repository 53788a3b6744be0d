#pragma once

#include "shared/fd.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brain_store {

/// The brain store's cross-process write lock: the file `canonical.lock`, created exclusively
/// (never through a link at its name) and holding the writer's process id. The holder also
/// keeps an advisory lock (flock) on the file's descriptor for as long as it holds it. The
/// system drops that when the holder ends, however it ends, so other writers can tell a live
/// holder from a lock file left by a dead one without trusting a process id that may have been
/// reused. Where the volume has no advisory locks, the process id is all there is to go on.
///
/// Dropping a held lock deletes the file.
class WriteLock {
public:
    WriteLock() = default;
    WriteLock(std::filesystem::path path, shared::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    WriteLock(WriteLock&& other) noexcept;
    WriteLock& operator=(WriteLock&& other) noexcept;
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    ~WriteLock() { release(); }

    [[nodiscard]] bool held() const noexcept { return path_.has_value(); }
    void release() noexcept;

private:
    std::optional<std::filesystem::path> path_;
    shared::UniqueFd fd_;
};

/// How long to keep trying before a lock is looked at more closely, and how long a holder that
/// is still running is waited for after that.
struct LockPatience {
    int attempts = 200;
    std::chrono::milliseconds pause{10};
    std::chrono::milliseconds live_holder_wait{30'000};
};

/// Takes the write lock of the brain directory `dir` (created if missing).
///
/// Up to `attempts` exclusive creates, `pause` apart; a lock file whose advisory lock nobody
/// holds is broken at once, however early. After that the lock file is looked at
/// more closely, `pause` apart until `live_holder_wait` has passed: one whose holder is known
/// to have ended (its advisory lock is free; without advisory locks, no process has its id),
/// or a symbolic link, is stale: it is deleted and the lock taken. A holder that may still be
/// running is never broken; when the wait runs out the error names it, because two writers at
/// once would lose one writer's rows. Every other obstacle is an error too, never a push
/// without the lock: a lock that is a folder, a lock file that cannot be created or removed.
[[nodiscard]] std::expected<WriteLock, std::string> take_write_lock(const std::filesystem::path& dir, const LockPatience& patience = {});

/// Whether a writer holds the write lock of `dir` right now (its advisory lock is taken). A push
/// keeps the lock until the file it saved is indexed, so a reader that finds no index it can
/// trust asks this before it scans. False wherever it cannot be told (no lock file, no advisory
/// locks on the volume): a reader never waits on a guess.
[[nodiscard]] bool writer_at_work(const std::filesystem::path& dir);

}  // namespace brain_store
