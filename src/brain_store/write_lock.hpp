#pragma once

#include "shared/fd.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brain_store {

/// The brain store's cross-process write lock: the file `canonical.lock`, created exclusively
/// and holding the writer's process id. The holder also keeps an advisory lock (flock) on the
/// file's descriptor for as long as it holds it. The system drops that when the holder ends,
/// however it ends, so other writers can tell a live holder from a lock file left by a dead
/// one without trusting a process id that may have been reused.
///
/// Empty when the writer proceeds without the lock. Dropping a held lock deletes the file.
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
/// Up to `attempts` exclusive creates, `pause` apart. After that a lock file whose holder has
/// ended is broken: deleted, then one more create. If that create fails for any reason but
/// another writer having just taken the lock, the writer goes on without the lock (an empty
/// WriteLock). A holder that is still running is never broken: it is waited for up to
/// `live_holder_wait`, after which the error names it, because two writers at once would
/// lose one writer's rows.
[[nodiscard]] std::expected<WriteLock, std::string> take_write_lock(const std::filesystem::path& dir,
                                                                    const LockPatience& patience = {});

}  // namespace brain_store
