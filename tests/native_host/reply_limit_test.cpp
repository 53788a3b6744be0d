// A reply the browser would refuse (over 1,048,576 bytes, after which it drops the connection)
// is never written: the caller gets an error saying so, and the next request is served.
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include "shared/json/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using shared::Json;
using testing::MatchesRegex;

namespace {}  // namespace

TEST(BridgeReplyLimit, AnOversizeReplyBecomesAnErrorAndTheConnectionGoesOn) {
    test_support::TempDir home;
    const auto big = home / "Documents" / "Big";
    std::filesystem::create_directories(big);
    for (int i = 0; i < 12'000; ++i) {
        ::close(::open((big / fmt::format("file-with-a-longish-name-{:05}.txt", i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    const std::string unknown(2'000'000, 'm');
    const auto run = test_support::exchange_with_bridge(
        std::vector<std::string>{R"({"id":1,"method":"fileOps","args":{"action":"list","path":"~/Documents/Big"}})",
                                 R"({"id":2,"method":")" + unknown + R"("})", R"({"id":3,"method":"ping"})"},
        {.env_overrides = {"HOME=" + home.path().string()}});
    const auto& frames = run.frames;
    ASSERT_EQ(frames.size(), 3u) << run.err;
    const std::string limit_text =
        R"(reply of [0-9]+ bytes exceeds the browser's limit of 1048576 bytes; ask for less \(offset/limit, or fewer keys for brainPull\))";
    const std::vector<std::pair<std::string, int>> expected{{"fileOps failed: " + limit_text, 1}, {limit_text, 2}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_LE(frames[i].size(), 1'048'576u);
        const auto reply = shared::parse_json(frames[i]).value();
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["id"], expected[i].second);
        EXPECT_THAT(reply.value("error", std::string()), MatchesRegex(expected[i].first));
    }
    EXPECT_EQ(shared::parse_json(frames[2]).value()["ok"], true);
    EXPECT_EQ(run.status, 0);
}
