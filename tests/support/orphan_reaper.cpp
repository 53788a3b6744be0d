#include "support/orphan_reaper.hpp"

#include "support/temp_dir.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

OrphanReaper::OrphanReaper() {
#if defined(__linux__)
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot become a child subreaper");
#endif
}

OrphanReaper::~OrphanReaper() {
    stop_all();
#if defined(__linux__)
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif
}

void OrphanReaper::stop_all() {
    // Killing one may hand its own children over to us: look again until none is left.
    for (auto children = child_processes(); !children.empty(); children = child_processes()) {
        for (const pid_t pid : children) ::kill(pid, SIGKILL);
        for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
    }
}

std::vector<pid_t> child_processes(Children which) {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        pid_t pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const auto stat = read_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        const char* ppid_start = stat.data() + close + 4;
        pid_t parent = 0;
        std::from_chars(ppid_start, stat.data() + stat.size(), parent);
        const bool ended = stat[close + 2] == 'Z';
        if (parent == self && (which == Children::all || !ended)) out.push_back(pid);
    }
    return out;
}

}  // namespace test_support
