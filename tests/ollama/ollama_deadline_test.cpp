// Something that accepts on the engine's port and never answers: every engine call ends with
// its deadline, named in the error, and the bridge answers the next request.
#include "ollama_fixture.hpp"

#include "native_host/ollama_client.hpp"
#include "shared/fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>

using namespace ollama_test;

namespace {

/// A socket listening on 127.0.0.1:11434 that never accepts: the kernel completes each
/// connection, and nothing is ever read or written.
shared::UniqueFd silent_engine() {
    shared::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(11434);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), 64), 0);
    return fd;
}

}  // namespace

TEST_F(OllamaBridgeTest, ASilentEngineTimesOutWithTheMethodsPrefixAndTheBridgeGoesOn) {
    const auto listener = silent_engine();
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
