// Something that accepts on the engine's port and never answers: every engine call ends with
// its deadline, named in the error, and the bridge answers the next request.
#include "ollama_fixture.hpp"

#include "native_host/ollama_client.hpp"
#include "support/loopback_listener.hpp"

#include <gmock/gmock.h>

using namespace ollama_test;

namespace {}  // namespace

TEST_F(OllamaBridgeTest, ASilentEngineTimesOutWithTheMethodsPrefixAndTheBridgeGoesOn) {
    // Something listening on the engine's port that never accepts: connections complete, nothing is read or written.
    const test_support::LoopbackListener listener(11434);
    ASSERT_TRUE(listener.listening()) << "cannot listen on 127.0.0.1:11434";
    const Json args{{"model", "m"}, {"prompt", "p"}};
    std::string input;
    for (const auto& [id, method] :
         std::vector<std::pair<int, std::string>>{{1, "ollamaGenerate"}, {2, "ollamaEmbed"}, {3, "ollamaTags"}}) {
        input += test_support::frame(Json{{"id", id}, {"method", method}, {"args", args}}.dump());
    }
    input += test_support::frame(R"({"id":4,"method":"ping"})");
    const auto run = test_support::run_helper(bridge_args, input, bridge_env({"ORVANE_ENGINE_DEADLINE_SECONDS=1"}));
    const auto frames = test_support::split_frames(run.out);
    ASSERT_EQ(frames.size(), 4u) << run.err;
    const std::vector<std::string> expected{"ollamaGenerate failed: engine did not answer: timed out after 1 s",
                                            "ollamaEmbed failed: engine did not answer: timed out after 1 s",
                                            "ollamaTags failed: engine did not answer: timed out after 1 s"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto reply = shared::parse_json(frames[i]).value();
        EXPECT_EQ(reply.value("error", std::string()), expected[i]) << frames[i];
    }
    EXPECT_EQ(shared::parse_json(frames[3]).value()["ok"], true);
}

TEST(EngineDeadlines, TheEnvironmentCanOnlyShortenThem) {
    const std::vector<std::pair<const char*, native_host::EngineDeadlines>> cases{
        {"", native_host::generate_deadlines},
        {"0", native_host::generate_deadlines},
        {"soon", native_host::generate_deadlines},
        {"2", {std::chrono::seconds(2), std::chrono::seconds(2)}},
        {"60", {std::chrono::seconds(5), std::chrono::seconds(60)}},
        {"99999", native_host::generate_deadlines},
    };
    for (const auto& [value, expected] : cases) {
        ::setenv("ORVANE_ENGINE_DEADLINE_SECONDS", value, 1);
        const auto got = native_host::effective_deadlines(native_host::generate_deadlines);
        EXPECT_EQ(got.connect, expected.connect) << value;
        EXPECT_EQ(got.overall, expected.overall) << value;
    }
    ::unsetenv("ORVANE_ENGINE_DEADLINE_SECONDS");
}
