#pragma once

// What the Ollama tests share: the real bridge with its own temporary folder, stand-in tools
// on PATH, the stand-in engine, and a reaper for what the bridge leaves running detached.
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"
#include "support/ollama_engine.hpp"
#include "support/orphan_reaper.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

#include "shared/json/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ollama_test {

using shared::Json;

inline const std::vector<std::string> bridge_args{test_support::bridge_origin};

/// Polls `done` until it holds or a generous deadline passes; for effects of processes that
/// run on their own (a detached download), never as a stand-in for a fixed delay.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class OllamaBridgeTest : public testing::Test {
protected:
    /// The bridge's environment: our temporary folder as TMPDIR, no proxy between curl and
    /// the loopback engine, and `extra` ("NAME=value") on top.
    [[nodiscard]] shared::ChildProcess::Options bridge_env(std::vector<std::string> extra = {}) const {
        shared::ChildProcess::Options options;
        options.env_overrides = {"TMPDIR=" + tmp.path().string()};
        options.env_overrides.insert(options.env_overrides.end(), extra.begin(), extra.end());
        options.env_removals = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "XDG_RUNTIME_DIR"};
        return options;
    }

    /// The whole response envelope of one request, sent as raw JSON text to a fresh bridge.
    Json envelope_raw(const std::string& request, std::vector<std::string> extra_env = {}) {
        const auto exchange = test_support::exchange_with_bridge(std::vector<std::string>{request}, bridge_env(std::move(extra_env)));
        EXPECT_EQ(exchange.frames.size(), 1u) << request << "\n" << exchange.err;
        if (exchange.frames.empty()) return Json();
        EXPECT_FALSE(exchange.replies[0].is_null()) << exchange.frames[0];
        return exchange.replies[0];
    }

    Json envelope(std::string_view method, const Json& args = nullptr, std::vector<std::string> extra_env = {}) {
        Json request{{"id", 7}, {"method", method}};
        if (!args.is_null()) request["args"] = args;
        return envelope_raw(request.dump(), std::move(extra_env));
    }

    /// The result of a call that must succeed.
    Json result(std::string_view method, const Json& args = nullptr, std::vector<std::string> extra_env = {}) {
        const auto reply = envelope(method, args, std::move(extra_env));
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_EQ(reply.value("id", 0), 7);
        return reply.value("result", Json());
    }

    /// The error text of a call that must fail.
    std::string error(std::string_view method, const Json& args = nullptr, std::vector<std::string> extra_env = {}) {
        const auto reply = envelope(method, args, std::move(extra_env));
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
        EXPECT_EQ(reply.value("id", 0), 7);
        return reply.value("error", std::string());
    }

    /// A PATH holding nothing but an empty folder: neither curl nor ollama can be found.
    [[nodiscard]] std::string empty_path() const { return "PATH=" + (tmp / "empty-bin").string(); }

    std::filesystem::path job_file() const { return tmp / "orvane-ollama-pull.json"; }
    std::filesystem::path serve_log() const { return tmp / "orvane-ollama-serve.log"; }

    test_support::TempDir tmp;
    test_support::OrphanReaper reaper;  // after everything below is gone: stops what the bridge left running
    test_support::StandInTools tools;
    std::optional<test_support::StandInEngine> engine;  // started by the tests that need one
};

}  // namespace ollama_test
