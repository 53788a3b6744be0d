#pragma once

#include "shared/process.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

/// The real orvane-helper binary, started with pipes, for tests that speak to it as its
/// peers do (browser frames, MCP lines).
class HelperProcess {
public:
    /// `launcher` goes before the binary, for instance setpriv to run it as another user.
    explicit HelperProcess(std::vector<std::string> args, shared::ChildProcess::Options options = {},
                           std::vector<std::string> launcher = {});

    /// Sends a native messaging frame (4-byte native length, then the body).
    void send_frame(std::string_view body);
    /// Sends raw bytes as they are.
    void send_raw(std::string_view bytes);
    /// Sends what the helper will take; a helper that stopped reading is not an error here.
    void send_raw_ignoring_errors(std::string_view bytes);
    /// Reads one frame body; nothing when output ended first or nothing came within `timeout`.
    [[nodiscard]] std::optional<std::string> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// Reads one line without its line break; nothing on end of output or timeout.
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// Everything left on standard output until it closes.
    [[nodiscard]] std::string read_rest_of_stdout();

    void close_stdin() { child_.close_stdin(); }
    /// Waits for the exit status (128 + signal for a killed process).
    [[nodiscard]] int wait() { return child_.wait(); }
    [[nodiscard]] std::string read_stderr();
    [[nodiscard]] pid_t pid() const { return child_.pid(); }

private:
    bool fill(std::size_t want, std::chrono::milliseconds timeout);
    shared::ChildProcess child_;
    std::string pending_;
};

/// Runs the helper to completion with the given input and returns its status and output.
struct HelperRun {
    int status = -1;
    std::string out;
    std::string err;
};
[[nodiscard]] HelperRun run_helper(std::vector<std::string> args, std::string_view input = {}, shared::ChildProcess::Options options = {},
                                   std::vector<std::string> launcher = {});

/// What runs a program as the unprivileged user "nobody" (tests run as root, whom no
/// permission stops).
[[nodiscard]] inline std::vector<std::string> as_nobody() {
    return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
}

/// Runs any program to completion (argv[0] is its path) with empty input.
[[nodiscard]] HelperRun run_program(const std::vector<std::string>& argv, shared::ChildProcess::Options options = {});

/// A 4-byte native-order length followed by `body`.
[[nodiscard]] std::string frame(std::string_view body);

/// Splits concatenated frames into their bodies; a trailing partial frame is dropped.
[[nodiscard]] std::vector<std::string> split_frames(std::string_view bytes);

}  // namespace test_support
