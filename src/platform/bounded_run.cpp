#include "platform/bounded_run.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace platform {

std::expected<shared::ProcessResult, std::string> run_bounded(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    constexpr std::size_t cap = 1024 * 1024;
    auto child = shared::ChildProcess::start(argv);
    if (!child) return std::unexpected(child.error());
    child->close_stdin();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    shared::ProcessResult result;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            child->kill(SIGKILL);
            (void)child->wait();
            return std::unexpected(fmt::format("{} gave no answer within {} ms", argv[0], limit.count()));
        }
        pollfd fds[2] = {{out_open ? child->stdout_fd() : -1, POLLIN, 0}, {err_open ? child->stderr_fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const auto drain = [&](const pollfd& fd, bool& open, std::string& into) {
            if (!open || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
            char buffer[8192];
            const auto n = ::read(fd.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) return;
            if (n <= 0) {
                open = false;
                return;
            }
            if (into.size() < cap) into.append(buffer, std::min(static_cast<std::size_t>(n), cap - into.size()));
        };
        drain(fds[0], out_open, result.out);
        drain(fds[1], err_open, result.err);
    }
    const int status = child->wait();
    if (status < 128) result.exit_code = status;
    return result;
}

}  // namespace platform
