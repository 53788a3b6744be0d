#pragma once

#include <sys/types.h>

#include <vector>

namespace test_support {

/// Makes this test process the reaper of whatever its children leave running (servers and
/// downloads the helper starts detached, in sessions of their own), so the test can stop
/// them: the destructor kills and reaps every child this process still has. Destroy the
/// owners of children started on purpose (ChildProcess, StandInEngine) before it.
class OrphanReaper {
public:
    OrphanReaper();
    ~OrphanReaper();
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;

    /// Kills (SIGKILL) and reaps every child of this process, until none is left.
    void stop_all();
};

/// Which children `child_processes` lists: all, or those that have not ended yet (an ended
/// child stays ours, a zombie, until it is reaped).
enum class Children { all, not_ended };

/// Process ids whose parent is this process.
[[nodiscard]] std::vector<pid_t> child_processes(Children which = Children::all);

}  // namespace test_support
