// Whatever bytes come in (a request, a result file), the reply the browser gets is valid UTF-8
// and says what went wrong in the bridge's own words, never the JSON library's.
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include "shared/json.hpp"
#include "shared/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shared::Json;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

const std::vector<std::string> bridge_args{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"};

/// The single reply frame to `body`, checked to be valid UTF-8 before it is read.
Json reply_to(std::string_view body, std::vector<std::string> env = {}) {
    const auto run = test_support::run_helper(bridge_args, test_support::frame(body), {.env_overrides = std::move(env)});
    const auto frames = test_support::split_frames(run.out);
    EXPECT_EQ(frames.size(), 1u) << run.err;
    if (frames.empty()) return Json();
    EXPECT_TRUE(shared::is_valid_utf8(frames[0])) << frames[0];
    auto parsed = shared::parse_json(frames[0]);
    EXPECT_TRUE(parsed) << frames[0];
    return parsed ? *parsed : Json();
}

}  // namespace

TEST(BridgeOutgoingText, InvalidBytesInTheRequestGiveTheReadersOwnWords) {
    for (const std::string& body : {std::string("{\"method\":\"ping\",\"id\":1,\"pad\":\"\xFF\"}"),
                                   std::string("{\"method\":\"\xE9t\xE9\"}"), std::string("\xFF\xFE{}")}) {
        const auto reply = reply_to(body);
        EXPECT_EQ(reply["ok"], false);
        const auto error = reply.value("error", std::string());
        EXPECT_THAT(error, StartsWith("invalid JSON request: ")) << body;
        EXPECT_THAT(error, HasSubstr("line 1, column"));
        EXPECT_THAT(error, Not(HasSubstr("[json.exception")));
        EXPECT_FALSE(reply.contains("id"));
    }
}

TEST(BridgeOutgoingText, ResultFileWithInvalidBytesIsReportedAsCorrupt) {
    test_support::TempDir tmp;
    test_support::write_text(tmp / "orvane-mediainv-result.json", "{\"files\":[\"caf\xE9\"],\"root\":\"\xC3\"}");
    const auto reply = reply_to(R"({"method":"mediaInventoryResult","id":4})", {"TMPDIR=" + tmp.path().string()});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["id"], 4);
    EXPECT_THAT(reply.value("error", std::string()), StartsWith("mediaInventoryResult failed: corrupt inventory result: "));
    EXPECT_THAT(reply.value("error", std::string()), Not(HasSubstr("[json.exception")));
}

TEST(BridgeIncomingText, LoneSurrogateEscapesReadAsReplacementCharacters) {
    // A cut emoji is still a readable request; a whole pair and an escaped backslash stay as they are.
    for (const std::string& body : {std::string(R"({"method":"ping","id":1,"token":"\ud83d"})"),
                                   std::string(R"({"method":"ping","id":1,"args":["\ude00x","\\ud83d","\ud83d\ude00"]})")}) {
        const auto reply = reply_to(body);
        EXPECT_EQ(reply["ok"], true) << body << " " << reply.dump();
        EXPECT_EQ(reply["id"], 1);
    }
}
