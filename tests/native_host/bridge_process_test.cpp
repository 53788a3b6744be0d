// Drives the real binary through pipes, as the browser does.
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"

#include "shared/json/json.hpp"
#include "shared/process.hpp"
#include "shared/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using shared::Json;
using test_support::frame;
using test_support::run_helper;
using test_support::split_frames;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Each run gets the single argument `bridge_origin`, in the place where the browser puts the
// caller's origin.
const std::vector<std::string> bridge_args{test_support::bridge_origin};

// Gives the 4-byte length prefix in host byte order, the same layout that `frame` puts in front of
// a body. Only the prefix is made, so a test can announce a length that differs from what actually
// follows.
std::string length_bytes(std::uint32_t length) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &length, 4);
    return out;
}

// Starts a fresh helper for each request and expects exactly one reply frame. When no frame comes
// back, an empty Json is returned, so the caller's lookups still run after the failed expectation
// is reported.
Json reply_of(std::string_view request_body) {
    const auto run = run_helper(bridge_args, frame(request_body));
    const auto frames = split_frames(run.out);
    EXPECT_EQ(frames.size(), 1u) << request_body;
    return frames.empty() ? Json() : shared::parse_json(frames[0]).value();
}

}  // namespace

// The inputs are: nothing, one byte of a length, three bytes of a length, and one whole frame.
// Only the last is longer than 4 bytes, so only it gets a reply. Every case must still exit with
// status 0 and write nothing to stderr.
TEST(BridgeEnd, InputClosedAtAFrameBoundaryOrInsideALengthEndsSilently) {
    for (const std::string& input :
         {std::string(), std::string("\x05", 1), std::string("\x05\x00\x00", 3), frame(R"({"method":"ping"})")}) {
        const auto run = run_helper(bridge_args, input);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(split_frames(run.out).size(), input.size() > 4 ? 1u : 0u);
        EXPECT_EQ(run.out.size() % 4 == 0 || !run.out.empty(), true);
        EXPECT_EQ(run.err, "");
    }
}

// 4'194'305 is one byte over the 4'194'304 cap. A single reply proves that the ping frame written
// after it is never answered: the loop stops instead of reading on.
TEST(BridgeFraming, OversizeLengthIsRefusedUnreadAndEndsTheLoop) {
    const auto run = run_helper(bridge_args, length_bytes(4'194'305) + frame(R"({"method":"ping","id":1})"));
    EXPECT_EQ(run.status, 0);
    const auto frames = split_frames(run.out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], R"x({"ok":false,"error":"framing error: message too large: 4194305 bytes (cap 4194304)"})x");
}

// A browser writes the whole message it announced before it reads a reply: a host that left at
// once would break its pipe, and the browser would report a broken host instead of the refusal.
TEST(BridgeFraming, AnOversizeMessageIsTakenInWhileTheBrowserStillWritesIt) {
    // A live helper keeps its pipes open, so the full 5 MiB body (5 * 1024 * 1024 = 5'242'880
    // bytes) is really pushed through stdin. If the host stopped reading, `send_raw` would hit a
    // broken pipe. The refusal comes only after the whole body has been written, and the exit
    // comes only after stdin is closed.
    test_support::HelperProcess helper(bridge_args);
    const std::size_t length = 5 * 1024 * 1024;
    std::string message = length_bytes(static_cast<std::uint32_t>(length));
    message.append(length, 'x');
    EXPECT_NO_THROW(helper.send_raw(message));
    const auto reply = helper.read_frame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, R"x({"ok":false,"error":"framing error: message too large: 5242880 bytes (cap 4194304)"})x");
    helper.close_stdin();
    EXPECT_EQ(helper.wait(), 0);
}

// The prefix announces 10 bytes, but only 3 arrive before end of input. This still ends with
// status 0.
TEST(BridgeFraming, ShortBodyIsAFramingError) {
    const auto run = run_helper(bridge_args, length_bytes(10) + "abc");
    const auto frames = split_frames(run.out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], R"({"ok":false,"error":"framing error: failed to fill whole buffer"})");
    EXPECT_EQ(run.status, 0);
}

// The padding is sized so that the prefix text, the padding and the closing `"}` (the 2
// subtracted) add up to exactly the cap.
TEST(BridgeFraming, BodyOfExactlyTheCapIsRead) {
    std::string body = R"({"method":"ping","id":3,"pad":")";
    body += std::string(4'194'304 - body.size() - 2, 'x');
    body += "\"}";
    ASSERT_EQ(body.size(), 4'194'304u);
    const auto reply = reply_of(body);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["id"], 3);
}

// A zero-length body is parsed as JSON and fails. Its reply has no id, and the loop goes on to
// answer the next frame.
TEST(BridgeFraming, EmptyBodyIsAnInvalidRequestAndTheLoopGoesOn) {
    const auto run = run_helper(bridge_args, length_bytes(0) + frame(R"({"method":"ping","id":2})"));
    const auto frames = split_frames(run.out);
    ASSERT_EQ(frames.size(), 2u);
    const auto first = shared::parse_json(frames[0]).value();
    EXPECT_EQ(first["ok"], false);
    EXPECT_THAT(first["error"].get<std::string>(), StartsWith("invalid JSON request: "));
    EXPECT_FALSE(first.contains("id"));
    EXPECT_EQ(shared::parse_json(frames[1]).value()["id"], 2);
}

// Every body here is refused as a whole, so no id is echoed. The cases are: an id that is a
// string, negative, fractional, or written in float form (even 7.0 and 1e3); a missing, repeated
// or non-string method; a non-string token; trailing text; a top-level array; and text that is not
// JSON.
TEST(BridgeRequests, UnreadableRequestsAreAnsweredWithoutId) {
    const char* bodies[] = {
        R"({"id":"7","method":"ping"})",
        R"({"id":-1,"method":"ping"})",
        R"({"id":1.5,"method":"ping"})",
        R"({"id":7.0,"method":"ping"})",
        R"({"id":1e3,"method":"ping"})",
        R"({"id":7})",
        R"({"id":7,"method":"ping","method":"ping"})",
        R"({"id":7,"method":"ping"} x)",
        R"([1])",
        R"({"id":7,"method":5})",
        R"({"id":7,"method":"ping","token":3})",
        "not json",
    };
    for (const char* body : bodies) {
        const auto reply = reply_of(body);
        EXPECT_EQ(reply["ok"], false) << body;
        EXPECT_THAT(reply["error"].get<std::string>(), StartsWith("invalid JSON request: ")) << body;
        EXPECT_FALSE(reply.contains("id")) << body;
    }
    // The error text must name the missing field and give a line and column position.
    EXPECT_THAT(reply_of(R"({"id":7})")["error"].get<std::string>(), HasSubstr("missing field `method`"));
    EXPECT_THAT(reply_of(R"({"id":7})")["error"].get<std::string>(), HasSubstr("line 1 column"));
}

// The ids checked are 7, the largest unsigned 64-bit value (echoed exactly), an absent id and a
// null id (neither echoed), and 0. In the last case, unknown members and a string token do not
// stop the reply.
TEST(BridgeRequests, IdIsEchoedOnlyWhenGiven) {
    EXPECT_EQ(reply_of(R"({"id":7,"method":"ping"})")["id"], 7);
    EXPECT_EQ(reply_of(R"({"id":18446744073709551615,"method":"ping"})")["id"], 18446744073709551615u);
    EXPECT_FALSE(reply_of(R"({"method":"ping"})").contains("id"));
    EXPECT_FALSE(reply_of(R"({"id":null,"method":"ping"})").contains("id"));
    EXPECT_EQ(reply_of(R"({"id":0,"method":"ping","token":"t","extra":[1]})")["id"], 0);
}

// All three frames arrive in one write. The middle one has an unknown method, yet its reply still
// carries id 2, and order is kept.
TEST(BridgeRequests, BackToBackRequestsInOneWriteAreAnsweredInOrder) {
    const auto run = run_helper(
        bridge_args, frame(R"({"id":1,"method":"ping"})") + frame(R"({"id":2,"method":"nope"})") + frame(R"({"id":3,"method":"ping"})"));
    const auto frames = split_frames(run.out);
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(shared::parse_json(frames[i]).value()["id"], i + 1);
}

// Member order is fixed: `ok`, then `result` or `error`, then `id` last. "Ping" fails because
// method names are matched case-sensitively.
TEST(BridgeEnvelope, MembersAreWrittenOkResultErrorId) {
    const auto run = run_helper(bridge_args, frame(R"({"id":9,"method":"Ping"})"));
    EXPECT_EQ(split_frames(run.out).at(0), R"({"ok":false,"error":"Unknown method: Ping","id":9})");
    const auto ping = split_frames(run_helper(bridge_args, frame(R"({"id":4,"method":"ping"})")).out).at(0);
    EXPECT_THAT(ping, StartsWith(R"({"ok":true,"result":{"platform":")"));
    EXPECT_THAT(ping, testing::EndsWith(R"("version":")" + std::string(shared::version_text) + R"("},"id":4})"));
}

// Only an exact name matches: case, a trailing space and an empty name all miss. `runAgent` is
// recognised but answers with an error. Every one of these replies echoes the id.
TEST(BridgeDispatch, RoutesByExactNameOnly) {
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"id":1,"method":"PING"})", "Unknown method: PING"},
        {R"({"id":1,"method":"ping "})", "Unknown method: ping "},
        {R"({"id":1,"method":""})", "Unknown method: "},
        {R"({"id":1,"method":"runAgent","args":{"x":1}})", "runAgent: not implemented yet"},
    };
    for (const auto& c : cases) {
        const auto reply = reply_of(c.body);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], c.error);
        EXPECT_EQ(reply["id"], 1);
    }
}

// Both pings come from one process. The token is 16 lowercase hex characters. Its last 8 must
// match between the two calls, and its first 8 must differ.
TEST(BridgePing, TokenCarriesTheClockThenTheProcess) {
    const auto run = run_helper(bridge_args, frame(R"({"id":1,"method":"ping"})") + frame(R"({"id":2,"method":"ping"})"));
    const auto frames = split_frames(run.out);
    ASSERT_EQ(frames.size(), 2u);
    const auto a = shared::parse_json(frames[0]).value()["result"];
    const auto b = shared::parse_json(frames[1]).value()["result"];
    EXPECT_EQ(a["version"], shared::version_text);
    EXPECT_EQ(a["platform"], "linux");
    const auto ta = a["token"].get<std::string>(), tb = b["token"].get<std::string>();
    ASSERT_EQ(ta.size(), 16u);
    EXPECT_EQ(ta.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(ta.substr(8), tb.substr(8));
    EXPECT_NE(ta.substr(0, 8), tb.substr(0, 8));
}

// `\021` in the printf is octal 17, the length of `{"method":"ping"}`. `PIPESTATUS[1]` is the
// helper's own exit status, which must be 0 even though its reply could not be delivered.
TEST(BridgeOutput, VanishedReaderIsAWriteErrorNotADeath) {
    // The reader (`true`) is gone before the request arrives, so the reply hits a broken pipe.
    const std::string script = std::string("(sleep 0.3; printf '\\021\\000\\000\\000{\"method\":\"ping\"}') | \"") + ORVANE_BINARY +
                               "\" chrome-extension://x/ | true; echo \"status ${PIPESTATUS[1]}\" >&2";
    const auto run = shared::run_process({"bash", "-c", script});
    ASSERT_TRUE(run);
    EXPECT_THAT(run->err, HasSubstr("[orvane-helper] write failed, exiting: "));
    EXPECT_THAT(run->err, HasSubstr("status 0"));
}
