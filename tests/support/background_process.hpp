#pragma once

#include "shared/process.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

/// A long-running program (a display server, a window manager, a GUI application) started for
/// a test. Its output is collected in the background, so it never blocks on a full pipe. When
/// the owner goes, the program is asked to end (SIGTERM), then killed if it has not after a few
/// seconds, and reaped; only this process id is ever signalled.
class BackgroundProcess {
public:
    [[nodiscard]] static std::expected<BackgroundProcess, std::string> start(const std::vector<std::string>& argv,
                                                                             const shared::ChildProcess::Options& options = {});

    BackgroundProcess(BackgroundProcess&&) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&&) = delete;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess();

    [[nodiscard]] pid_t pid() const noexcept;
    /// True while the program has not ended.
    [[nodiscard]] bool running() const;
    /// Waits up to `timeout` for the end; the exit status (128 + signal for a killed program),
    /// or nothing when it still runs.
    [[nodiscard]] std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    /// SIGTERM, a grace period, then SIGKILL; returns the exit status.
    int stop();

    /// Everything the program wrote so far.
    [[nodiscard]] std::string out() const;
    [[nodiscard]] std::string err() const;

private:
    struct State;
    explicit BackgroundProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

/// Polls `condition` until it holds or `timeout` passes; returns whether it held.
template <class Condition>
[[nodiscard]] bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace test_support
