// The tool server's input through its pipes: no line, however bad or long, ends the
// conversation or costs its whole length in memory; notifications run nothing; a save the
// extension could never receive is refused.
#include "shared/json/json.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shared::Json;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

struct Served {
    std::vector<Json> replies;
    std::string err;
    int status = -1;
};

Served serve(std::string_view input, const std::filesystem::path& brain) {
    const auto run = test_support::run_helper({"--mcp"}, input, {.env_overrides = {"ORVANE_BRAIN_DIR=" + brain.string()}});
    Served out{{}, run.err, run.status};
    std::string_view rest = run.out;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        out.replies.push_back(shared::parse_json(rest.substr(0, newline)).value());
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    }
    return out;
}

std::string save_line(std::optional<int> id, const std::string& title, const std::string& content) {
    Json request{{"jsonrpc", "2.0"},
                 {"method", "tools/call"},
                 {"params", {{"name", "save_chat_to_brain"}, {"arguments", {{"title", title}, {"content", content}}}}}};
    if (id) request["id"] = *id;
    return request.dump() + "\n";
}

const std::string ping_9 = R"({"jsonrpc":"2.0","id":9,"method":"ping"})"
                           "\n";

}  // namespace

class McpInput : public ::testing::Test {
protected:
    test_support::TempDir temp;
    std::filesystem::path brain = temp / "brain";
};

TEST_F(McpInput, BadOrOverlongLinesAreLoggedAndSkippedAndTheServerGoesOn) {
    const std::string over_cap(8 * 1024 * 1024 + 1, 'x');
    struct Case {
        std::string input;
        std::string log;
    };
    const std::vector<Case> cases{
        {"\"\xff\"\n" + ping_9, "[orvane-mcp] ignoring a line that is not valid UTF-8\n"},
        {"{\"id\":1,\"method\":\"ping\",\"x\":\"\xC3\x28\"}\n" + ping_9, "[orvane-mcp] ignoring a line that is not valid UTF-8\n"},
        {over_cap + "\n" + ping_9, "[orvane-mcp] ignoring a line over 8388608 bytes\n"},
        {ping_9 + over_cap, "[orvane-mcp] ignoring a line over 8388608 bytes\n"},  // the last line, without a break
    };
    for (const auto& c : cases) {
        const auto run = serve(c.input, brain);
        ASSERT_EQ(run.replies.size(), 1u) << run.err;
        EXPECT_EQ(run.replies[0]["id"], 9);
        EXPECT_EQ(run.err, c.log);
        EXPECT_EQ(run.status, 0);
    }
}

TEST_F(McpInput, LoneSurrogateEscapesReadAsReplacementCharacters) {
    const std::string line = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"save_chat_to_brain",)"
                             R"("arguments":{"title":"cut \ud83d","content":"\udc00 and \ud83d\ude00 whole"}}})"
                             "\n";
    const auto run = serve(line, brain);
    ASSERT_EQ(run.replies.size(), 1u) << run.err;
    EXPECT_FALSE(run.replies[0]["result"].contains("isError")) << run.replies[0].dump();
    EXPECT_THAT(run.replies[0]["result"]["content"][0]["text"].get<std::string>(), HasSubstr("\u201ccut \uFFFD\u201d"));
    const auto store = test_support::read_text(brain / "canonical.json");
    EXPECT_THAT(store, HasSubstr("\uFFFD and \U0001F600 whole"));
}

TEST_F(McpInput, NotificationsAreNeverAnsweredAndRunNothing) {
    const std::string input = save_line(std::nullopt, "t", "c") +
                              R"({"jsonrpc":"2.0","method":"ping"})"
                              "\n" +
                              R"({"jsonrpc":"2.0","method":"tools/list"})"
                              "\n" +
                              ping_9;
    const auto run = serve(input, brain);
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0]["id"], 9);
    EXPECT_FALSE(std::filesystem::exists(brain / "canonical.json"));
}

TEST_F(McpInput, ASaveTheBrowserCouldNeverReceiveIsRefused) {
    const auto run = serve(save_line(4, "big", std::string(1'048'576, 'a')) + save_line(5, "fits", std::string(1'000'000, 'a')), brain);
    ASSERT_EQ(run.replies.size(), 2u);
    EXPECT_EQ(run.replies[0]["result"]["isError"], true);
    EXPECT_THAT(run.replies[0]["result"]["content"][0]["text"].get<std::string>(), StartsWith("Save failed: this memory would be 10"));
    EXPECT_FALSE(run.replies[1]["result"].contains("isError")) << run.replies[1].dump();
    const auto store = test_support::read_text(brain / "canonical.json");
    EXPECT_EQ(store.find("\"big\""), std::string::npos);
}
