// Whatever bytes come in (a request, a result file), the reply the browser gets is valid UTF-8
// and says what went wrong in the bridge's own words, never the JSON library's.
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include "shared/json/json.hpp"
#include "shared/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shared::Json;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

/// The single reply frame to `body`, checked to be valid UTF-8 before it is read.
Json reply_to(std::string_view body, std::vector<std::string> env = {}) {
    const auto exchange =
        test_support::exchange_with_bridge(std::vector<std::string>{std::string(body)}, {.env_overrides = std::move(env)});
    EXPECT_EQ(exchange.frames.size(), 1u) << exchange.err;
    if (exchange.frames.empty()) return Json();
    EXPECT_TRUE(shared::is_valid_utf8(exchange.frames[0])) << exchange.frames[0];
    EXPECT_FALSE(exchange.replies[0].is_null()) << exchange.frames[0];
    return exchange.replies[0];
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
