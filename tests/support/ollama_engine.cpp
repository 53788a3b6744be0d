#include "support/ollama_engine.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <stdexcept>

namespace test_support {
namespace {

const std::filesystem::path script = std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/support/ollama_engine.py";

shared::ChildProcess start_engine(const std::filesystem::path& state) {
    auto child = shared::ChildProcess::start({ORVANE_PYTHON3, script.string(), state.string()});
    if (!child) throw std::runtime_error("cannot start the stand-in engine: " + child.error());
    // Its first line on standard error says it listens; anything else (a port already taken)
    // ends it, and its traceback explains why.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (said.find("listening") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{child->stderr_fd(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("stand-in engine did not come up: " + said);
        }
        char buffer[4096];
        const ssize_t n = ::read(child->stderr_fd(), buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("stand-in engine ended: " + said);
        said.append(buffer, static_cast<std::size_t>(n));
    }
    return std::move(*child);
}

}  // namespace

StandInEngine::StandInEngine() : child_(start_engine(state_.path())) {}

void StandInEngine::reply(std::string_view endpoint, std::string_view body, int status) {
    write_text(state_ / fmt::format("{}.status", endpoint), std::to_string(status));
    write_text(state_ / fmt::format("{}.reply", endpoint), body);
}

void StandInEngine::pull_script(std::string_view lines) { write_text(state_ / "pull.reply", lines); }

void StandInEngine::open_gate(std::string_view name) { write_text(state_ / name, ""); }

std::size_t StandInEngine::pull_bytes_sent() const {
    const auto path = state_ / "pull.sent";
    if (!std::filesystem::exists(path)) return 0;
    return std::stoull(read_text(path));
}

std::vector<EngineRequest> StandInEngine::requests() const { return recorded_requests(state_.path()); }

std::string StandInEngine::command_line(const std::filesystem::path& state) {
    return fmt::format("'{}' '{}' '{}'", ORVANE_PYTHON3, script.string(), state.string());
}

std::vector<EngineRequest> recorded_requests(const std::filesystem::path& state) {
    std::vector<EngineRequest> out;
    for (int number = 1;; ++number) {
        const auto head_path = state / fmt::format("request-{}.head", number);
        if (!std::filesystem::exists(head_path)) return out;
        const auto head = read_text(head_path);
        const auto space = head.find(' ');
        const auto first_end = head.find('\n');
        const auto second_end = head.find('\n', first_end + 1);
        out.push_back({head.substr(0, space), head.substr(space + 1, first_end - space - 1),
                       head.substr(first_end + 1, second_end - first_end - 1), read_text(state / fmt::format("request-{}.body", number))});
    }
}

}  // namespace test_support
