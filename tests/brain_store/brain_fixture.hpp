#pragma once

#include "shared/json/json.hpp"
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brain_test {

inline const std::vector<std::string> bridge_args{test_support::bridge_origin};

/// A brain directory of its own, reached through the real helper in bridge mode.
class BrainFixture : public ::testing::Test {
protected:
    test_support::TempDir temp;
    std::filesystem::path brain = temp / "brain";

    [[nodiscard]] shared::ChildProcess::Options env() const { return {.env_overrides = {"ORVANE_BRAIN_DIR=" + brain.string()}}; }

    /// The `result` (or `error`) of one bridge request, run in a fresh helper process.
    shared::Json call(std::string_view method, const shared::Json& args = nullptr) { return call_raw(method, args).second; }

    /// The reply's body text and parsed value.
    std::pair<std::string, shared::Json> call_raw(std::string_view method, const shared::Json& args) {
        shared::Json request = {{"id", 1}, {"method", method}};
        if (!args.is_null()) request["args"] = args;
        const auto run = test_support::exchange_with_bridge(std::vector{request}, env());
        EXPECT_EQ(run.frames.size(), 1u) << run.err;
        if (run.frames.empty()) return {};
        const shared::Json& reply = run.replies.front();
        EXPECT_EQ(reply["id"], 1);
        return {run.frames.front(), reply["ok"] == true ? reply["result"] : reply["error"]};
    }

    /// One bridge request through the real helper started by `wrapper` (a command that runs the
    /// rest of its arguments, such as setpriv or prlimit); nothing when no reply came.
    std::optional<shared::Json> call_wrapped(std::vector<std::string> wrapper, std::string_view method, const shared::Json& args) {
        const shared::Json request = {{"id", 1}, {"method", method}, {"args", args}};
        const auto run = test_support::exchange_with_bridge(std::vector{request}, env(), std::move(wrapper));
        if (run.frames.size() != 1) return std::nullopt;
        const shared::Json& reply = run.replies.front();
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
