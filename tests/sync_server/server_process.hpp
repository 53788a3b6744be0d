#pragma once

// The real sync server as a process of its own (the command-line runner built with the
// project), for cases the test process cannot be in itself: running as another user, or under
// a lower open-file limit than the test's clients need.
#include "support/background_process.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace sync_test {

class ServerProcess {
public:
    /// Starts `wrapper` (such as {"prlimit", "--nofile=1024:1024", "--"}, or empty) followed by
    /// the server over `data_dir` on `port` (0: a free one), and waits until it listens.
    [[nodiscard]] static std::expected<ServerProcess, std::string> start(std::vector<std::string> wrapper,
                                                                         const std::filesystem::path& data_dir, std::uint16_t port = 0) {
        const auto binary = std::filesystem::path(ORVANE_BINARY).parent_path() / "sync_server_standalone";
        wrapper.insert(wrapper.end(), {binary.string(), "--data-dir", data_dir.string(), "--port", std::to_string(port)});
        auto process = test_support::BackgroundProcess::start(wrapper);
        if (!process) return std::unexpected(process.error());
        port = 0;
        const bool listening = test_support::eventually(
            [&] {
                const auto out = process->out();
                if (!out.ends_with('\n')) return !process->running();
                port = static_cast<std::uint16_t>(std::stoul(out));
                return true;
            },
            std::chrono::seconds(30));
        if (!listening || port == 0) return std::unexpected("the server did not start: " + process->err());
        return ServerProcess(std::move(*process), port);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return process_.pid(); }
    /// What the server wrote to standard error so far.
    [[nodiscard]] std::string err() const { return process_.err(); }

private:
    ServerProcess(test_support::BackgroundProcess process, std::uint16_t port) : process_(std::move(process)), port_(port) {}
    test_support::BackgroundProcess process_;
    std::uint16_t port_;
};

}  // namespace sync_test
