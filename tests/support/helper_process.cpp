/*
 * Drives the helper binary over pipes for tests. Messages are framed with a 4-byte native-order
 * length. Replies are read against deadlines through pending_, which holds bytes already read but
 * not yet handed out. run_helper and run_program run a program to completion, with separate
 * threads for input and standard error so that no pipe fills up while another is being read.
 * SIGPIPE is ignored process-wide before the first helper starts.
 */
#include "support/helper_process.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace test_support {

std::string frame(std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string out(4, '\0');
    // memcpy writes the length in this machine's byte order.
    std::memcpy(out.data(), &length, 4);
    out.append(body);
    return out;
}

std::vector<std::string> split_frames(std::string_view bytes) {
    std::vector<std::string> frames;
    while (bytes.size() >= 4) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data(), 4);
        // The subtraction cannot overflow, since at least four bytes remain; a frame whose body
        // has not fully arrived ends the split there. For example, four bytes announcing length 10
        // followed by 3 bytes yield no frame.
        if (bytes.size() - 4 < length) break;
        frames.emplace_back(bytes.substr(4, length));
        bytes.remove_prefix(4 + length);
    }
    return frames;
}

namespace {

/// A helper that ended early (one that cannot start under a launcher's limits, or that refused
/// its input) closes its end of the pipe: writing to it is then an error the test can look
/// at, not a signal that ends the whole test program.
void ignore_broken_pipes() {
    // A function-local static makes the call happen once, even when helpers start from several
    // threads.
    static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignored;
}

}  // namespace

HelperProcess::HelperProcess(std::vector<std::string> args, shared::ChildProcess::Options options, std::vector<std::string> launcher)
    : child_([&] {
          ignore_broken_pipes();
          args.insert(args.begin(), ORVANE_BINARY);
          // The two front insertions run in reverse order: the binary goes in first and the
          // launcher lands ahead of it, giving launcher words, binary, args.
          args.insert(args.begin(), launcher.begin(), launcher.end());
          auto started = shared::ChildProcess::start(args, options);
          // A failed start throws, because a constructor has no return value to carry the error.
          if (!started) throw std::runtime_error("cannot start helper: " + started.error());
          return std::move(*started);
      }()) {}

void HelperProcess::send_frame(std::string_view body) { send_raw(frame(body)); }

void HelperProcess::send_raw_ignoring_errors(std::string_view bytes) { (void)shared::write_all(child_.stdin_fd(), bytes); }

void HelperProcess::send_raw(std::string_view bytes) {
    if (auto ok = shared::write_all(child_.stdin_fd(), bytes); !ok) throw std::runtime_error("write to helper: " + ok.error());
}

bool HelperProcess::fill(std::size_t want, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (pending_.size() < want) {
        // The time left is worked out again on each pass, so a series of short reads cannot run
        // past the single deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{child_.stdout_fd(), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(child_.stdout_fd(), buffer, sizeof buffer);
        // End of file or a read error means the wanted bytes will never arrive.
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> HelperProcess::read_frame(std::chrono::milliseconds timeout) {
    if (!fill(4, timeout)) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, pending_.data(), 4);
    // This second fill gets the full timeout again, so reading one frame can take up to twice
    // timeout.
    if (!fill(4 + std::size_t{length}, timeout)) return std::nullopt;
    std::string body = pending_.substr(4, length);
    pending_.erase(0, 4 + std::size_t{length});
    return body;
}

std::optional<std::string> HelperProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Asking for one byte more than is buffered makes each pass return as soon as anything new
        // arrives, so the newline search runs again.
        if (left.count() <= 0 || !fill(pending_.size() + 1, left)) return std::nullopt;
    }
}

std::string HelperProcess::read_rest_of_stdout() {
    auto rest = shared::read_all(child_.stdout_fd());
    std::string out = std::move(pending_);
    pending_.clear();
    // Bytes already buffered by read_frame or read_line come first, ahead of what read_all
    // returned.
    return out + rest.value_or("");
}

std::string HelperProcess::read_stderr() { return shared::read_all(child_.stderr_fd()).value_or(""); }

HelperRun run_helper(std::vector<std::string> args, std::string_view input, shared::ChildProcess::Options options,
                     std::vector<std::string> launcher) {
    HelperProcess helper(std::move(args), std::move(options), std::move(launcher));
    HelperRun run;
    // Input and error output get threads of their own, so neither a large request nor a
    // chatty standard error can deadlock against the reply we read here.
    std::thread feeder([&] {
        helper.send_raw_ignoring_errors(input);
        // Closing standard input after the write lets a helper that reads to end of input finish.
        helper.close_stdin();
    });
    std::thread errors([&] { run.err = helper.read_stderr(); });
    // Reads until the helper closes standard output, while both threads run.
    run.out = helper.read_rest_of_stdout();
    feeder.join();
    errors.join();
    // The wait comes only after both threads are joined, since they use the helper's pipes.
    run.status = helper.wait();
    return run;
}

HelperRun run_program(const std::vector<std::string>& argv, shared::ChildProcess::Options options) {
    auto child = shared::ChildProcess::start(argv, options);
    if (!child) throw std::runtime_error("cannot start " + argv.front() + ": " + child.error());
    // Closing standard input at once gives the program empty input.
    child->close_stdin();
    HelperRun run;
    std::thread errors([&] { run.err = shared::read_all(child->stderr_fd()).value_or(""); });
    run.out = shared::read_all(child->stdout_fd()).value_or("");
    errors.join();
    run.status = child->wait();
    return run;
}

}  // namespace test_support
