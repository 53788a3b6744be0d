/*
 * Runs a test's long-lived program with its standard input closed. A reader thread polls both
 * output pipes into strings guarded by a mutex. The state sits behind a unique_ptr, so the
 * thread's pointer stays valid when the object moves. Whether the program has ended is read from
 * its /proc stat state, so checking never blocks, and reap() calls wait() once and keeps the
 * status. The destructor stops the program, then tells the reader to stop and joins it.
 */
#include "support/background_process.hpp"

#include "shared/files.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

namespace test_support {

struct BackgroundProcess::State {
    explicit State(shared::ChildProcess c) : child(std::move(c)) {}

    shared::ChildProcess child;
    std::optional<int> status;
    mutable std::mutex mutex;
    std::string out, err;
    std::atomic<bool> stop_reading{false};
    std::thread reader;

    // Reads both output pipes until they close or the owner stops caring.
    void read_outputs() {
        int fds[2] = {child.stdout_fd(), child.stderr_fd()};
        std::string* sinks[2] = {&out, &err};
        char buffer[16384];
        // The loop runs while either pipe is open, and because poll times out after 100 ms, a set
        // stop flag is seen within that time.
        while (!stop_reading && (fds[0] >= 0 || fds[1] >= 0)) {
            pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
            if (::poll(polled, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (polled[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
                // End of file or a read error retires that pipe; poll skips a negative descriptor,
                // so the pipe is not watched again.
                if (n <= 0) {
                    fds[i] = -1;
                    continue;
                }
                const std::lock_guard lock(mutex);
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    // A program that has ended but is not yet reaped is a zombie; only then may wait() be
    // called without blocking.
    [[nodiscard]] bool ended() const {
        if (status) return true;
        const auto stat = shared::read_file(fmt::format("/proc/{}/stat", child.pid()));
        if (!stat) return true;
        // The state letter sits two characters after the last ')', because the command name in
        // parentheses may itself hold ')'. A missing file or a line cut short counts as ended.
        const auto close = stat->rfind(')');
        return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
    }

    int reap() {
        if (!status) status = child.wait();
        return *status;
    }
};

std::expected<BackgroundProcess, std::string> BackgroundProcess::start(const std::vector<std::string>& argv,
                                                                       const shared::ChildProcess::Options& options) {
    auto child = shared::ChildProcess::start(argv, options);
    if (!child) return std::unexpected(fmt::format("cannot start {}: {}", argv.front(), child.error()));
    child->close_stdin();
    auto state = std::make_unique<State>(std::move(*child));
    // The thread keeps the raw State pointer, which does not change when the unique_ptr moves into
    // the returned object.
    state->reader = std::thread([s = state.get()] { s->read_outputs(); });
    return BackgroundProcess(std::move(state));
}

BackgroundProcess::BackgroundProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
BackgroundProcess::BackgroundProcess(BackgroundProcess&&) noexcept = default;

BackgroundProcess::~BackgroundProcess() {
    if (!state_) return;
    stop();
    // Set only after stop() has reaped the program; the reader may already have left on its own
    // once both pipes closed.
    state_->stop_reading = true;
    state_->reader.join();
}

pid_t BackgroundProcess::pid() const noexcept { return state_->child.pid(); }

bool BackgroundProcess::running() const { return !state_->ended(); }

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (!eventually([this] { return state_->ended(); }, timeout)) return std::nullopt;
    return state_->reap();
}

int BackgroundProcess::stop() {
    if (state_->status) return *state_->status;
    if (!state_->ended()) {
        state_->child.kill(SIGTERM);
        // SIGTERM gets five seconds to work before SIGKILL.
        if (!eventually([this] { return state_->ended(); }, std::chrono::seconds(5))) state_->child.kill(SIGKILL);
    }
    return state_->reap();
}

std::string BackgroundProcess::out() const {
    const std::lock_guard lock(state_->mutex);
    return state_->out;
}

std::string BackgroundProcess::err() const {
    const std::lock_guard lock(state_->mutex);
    return state_->err;
}

}  // namespace test_support
