#pragma once

#include "shared/json.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brain_test {

inline const std::vector<std::string> bridge_args{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"};

/// A brain directory of its own, reached through the real helper in bridge mode.
class BrainFixture : public ::testing::Test {
protected:
    test_support::TempDir temp;
    std::filesystem::path brain = temp / "brain";

    [[nodiscard]] shared::ChildProcess::Options env() const {
        return {.env_overrides = {"ORVANE_BRAIN_DIR=" + brain.string()}};
    }

    /// The `result` (or `error`) of one bridge request, run in a fresh helper process.
    shared::Json call(std::string_view method, const shared::Json& args = nullptr) {
        return call_raw(method, args).second;
    }

    /// The reply's body text and parsed value.
    std::pair<std::string, shared::Json> call_raw(std::string_view method, const shared::Json& args) {
        shared::Json request = {{"id", 1}, {"method", method}};
        if (!args.is_null()) request["args"] = args;
        const auto run = test_support::run_helper(bridge_args, test_support::frame(request.dump()), env());
        const auto frames = test_support::split_frames(run.out);
        EXPECT_EQ(frames.size(), 1u) << run.err;
        if (frames.empty()) return {};
        auto reply = shared::parse_json(frames[0]).value();
        EXPECT_EQ(reply["id"], 1);
        return {frames[0], reply["ok"] == true ? reply["result"] : reply["error"]};
    }

    /// One bridge request through the real helper started by `wrapper` (a command that runs the
    /// rest of its arguments, such as setpriv or prlimit); nothing when no reply came.
    std::optional<shared::Json> call_wrapped(std::vector<std::string> wrapper, std::string_view method, const shared::Json& args) {
        wrapper.push_back(ORVANE_BINARY);
        wrapper.push_back(bridge_args.front());
        auto child = shared::ChildProcess::start(wrapper, env());
        if (!child) return std::nullopt;
        const shared::Json request = {{"id", 1}, {"method", method}, {"args", args}};
        // A helper that cannot start under the wrapper's limits has closed its input: a write
        // error, not a signal that ends the test.
        ::signal(SIGPIPE, SIG_IGN);
        (void)shared::write_all(child->stdin_fd(), test_support::frame(request.dump()));
        child->close_stdin();
        const auto out = shared::read_all(child->stdout_fd());
        (void)child->wait();
        const auto frames = test_support::split_frames(out.value_or(""));
        if (frames.size() != 1) return std::nullopt;
        auto reply = shared::parse_json(frames[0]).value();
        return reply["ok"] == true ? reply["result"] : reply["error"];
    }

    [[nodiscard]] std::string store_text() const { return test_support::read_text(brain / "canonical.json"); }
    void write_store(std::string_view bytes) const { test_support::write_text(brain / "canonical.json", bytes); }

    /// Names in the brain directory, sorted, except the store's index, which reads and pushes
    /// leave beside it (index_test.cpp checks it).
    [[nodiscard]] std::vector<std::string> files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(brain, ec)) {
            if (entry.path().filename() != "canonical.index") names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }
};

}  // namespace brain_test
