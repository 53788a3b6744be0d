// The tool server through the real binary: one line in, at most one line out.
#include "shared/json/json.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"
#include "shared/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shared::Json;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

struct McpRun {
    std::vector<Json> replies;
    std::vector<std::string> log;
    int status = -1;
};

/// Runs `--mcp` on the given input lines and collects reply lines and diagnostic lines.
McpRun run_mcp(std::string_view input, const std::filesystem::path& brain) {
    // The helper's stdout carries replies and its stderr carries log lines; they are split
    // separately below.
    const auto run = test_support::run_helper({"--mcp"}, input, {.env_overrides = {"ORVANE_BRAIN_DIR=" + brain.string()}});
    McpRun out;
    out.status = run.status;
    std::string_view rest = run.out;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        // A last reply without a newline is recorded as a failure but still parsed.
        EXPECT_NE(newline, std::string_view::npos) << "every reply ends its line";
        out.replies.push_back(shared::parse_json(rest.substr(0, newline)).value());
        // With no newline left, the whole remainder is dropped so the loop ends.
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    }
    std::string_view err = run.err;
    while (!err.empty()) {
        const auto newline = err.find('\n');
        // substr with npos keeps a final unterminated log line whole.
        out.log.emplace_back(err.substr(0, newline));
        err.remove_prefix(newline == std::string_view::npos ? err.size() : newline + 1);
    }
    return out;
}

const Json null_id;

}  // namespace

class McpServer : public ::testing::Test {
protected:
    test_support::TempDir temp;
    std::filesystem::path brain = temp / "brain";

    /// The one reply to one line (or nothing).
    std::optional<Json> reply_to(const std::string& line) {
        // Each call starts a fresh server process, so no state from an earlier line carries over.
        auto run = run_mcp(line + "\n", brain);
        EXPECT_LE(run.replies.size(), 1u);
        if (run.replies.empty()) return std::nullopt;
        return run.replies[0];
    }
};

TEST_F(McpServer, RequestsAndTheirReplies) {
    // Requests without an id are never answered, even for unknown methods, and neither are
    // notifications/ methods or a batch array. An id of 0, a string id and a null id are echoed
    // back. Method names are case-sensitive, and a non-string method is reported with an empty
    // name. Protocol errors use -32601 or -32602, while a tool's own failure comes back as a
    // result with isError. Arguments that are not an object count as missing.
    const std::vector<std::pair<std::string, std::optional<Json>>> cases = {
        {R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},  // a notification: never answered
        {R"({"id":0,"method":"ping"})", Json({{"jsonrpc", "2.0"}, {"id", 0}, {"result", Json::object()}})},
        {R"({"id":"abc","method":"ping","params":5})", Json({{"jsonrpc", "2.0"}, {"id", "abc"}, {"result", Json::object()}})},
        {R"({"id":7,"method":"resources/list"})",
         Json({{"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32601}, {"message", "method not found: resources/list"}}}})},
        {R"({"method":"resources/list"})", std::nullopt},
        {R"({"id":null,"method":"x"})",
         Json({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32601}, {"message", "method not found: x"}}}})},
        {R"({"id":3,"method":5})", Json({{"jsonrpc", "2.0"}, {"id", 3}, {"error", {{"code", -32601}, {"message", "method not found: "}}}})},
        {R"({"id":4,"method":"notifications/initialized"})", std::nullopt},
        {R"({"method":"initialized"})", std::nullopt},
        {R"({"id":5,"method":"notifications/cancelled","params":{"requestId":1}})", std::nullopt},
        {R"([{"id":1,"method":"ping"}])", std::nullopt},
        {R"({"id":1,"method":"Ping"})",
         Json({{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32601}, {"message", "method not found: Ping"}}}})},
        {R"({"id":2,"method":"tools/call","params":{"name":"other"}})",
         Json({{"jsonrpc", "2.0"}, {"id", 2}, {"error", {{"code", -32602}, {"message", "unknown tool: other"}}}})},
        {R"({"id":2,"method":"tools/call","params":{}})",
         Json({{"jsonrpc", "2.0"}, {"id", 2}, {"error", {{"code", -32602}, {"message", "unknown tool: "}}}})},
        {R"({"id":2,"method":"tools/call"})",
         Json({{"jsonrpc", "2.0"}, {"id", 2}, {"error", {{"code", -32602}, {"message", "unknown tool: "}}}})},
        {R"({"id":2,"method":"tools/call","params":{"name":"save_chat_to_brain"}})",
         Json({{"jsonrpc", "2.0"},
               {"id", 2},
               {"result", {{"content", {{{"type", "text"}, {"text", "Save failed: missing 'title'"}}}}, {"isError", true}}}})},
        {R"({"id":2,"method":"tools/call","params":{"name":"save_chat_to_brain","arguments":{"title":"  "}}})",
         Json({{"jsonrpc", "2.0"},
               {"id", 2},
               {"result", {{"content", {{{"type", "text"}, {"text", "Save failed: missing 'title'"}}}}, {"isError", true}}}})},
        {R"({"id":2,"method":"tools/call","params":{"name":"save_chat_to_brain","arguments":{"title":"t","content":""}}})",
         Json({{"jsonrpc", "2.0"},
               {"id", 2},
               {"result", {{"content", {{{"type", "text"}, {"text", "Save failed: missing 'content'"}}}}, {"isError", true}}}})},
        {R"({"id":2,"method":"tools/call","params":{"name":"save_chat_to_brain","arguments":["title"]}})",
         Json({{"jsonrpc", "2.0"},
               {"id", 2},
               {"result", {{"content", {{{"type", "text"}, {"text", "Save failed: missing 'title'"}}}}, {"isError", true}}}})},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(reply_to(line), expected) << line;
    // Since no case saved anything, the brain directory was never even created.
    EXPECT_FALSE(std::filesystem::exists(brain)) << "failed saves write nothing";
}

TEST_F(McpServer, InitializeAgreesOnARevisionItSpeaks) {
    const Json info = {{"name", "orvane-brain"}, {"version", shared::version_text}};
    const Json capabilities = {{"tools", Json::object()}};
    // A known requested revision is echoed back unchanged.
    EXPECT_EQ(reply_to(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"),
              Json({{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"result", {{"protocolVersion", "2025-03-26"}, {"capabilities", capabilities}, {"serverInfo", info}}}}));
    // An unknown revision, including one with trailing space, gets the newest revision the server
    // speaks. A non-string revision or no revision gets the oldest.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
        // A revision it does not know gets the newest it speaks; the client decides whether to go on.
        {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":"1999-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":"2025-11-25 "})", "2025-11-25"},
        {R"({"protocolVersion":3})", "2024-11-05"},
        {"{}", "2024-11-05"},
    };
    for (const auto& [params, agreed] : cases) {
        EXPECT_EQ((*reply_to(R"({"id":1,"method":"initialize","params":)" + params + "}"))["result"]["protocolVersion"], agreed) << params;
    }
    // Without params, initialize settles on the oldest revision.
    EXPECT_EQ((*reply_to(R"({"id":1,"method":"initialize"})"))["result"]["protocolVersion"], "2024-11-05");
}

TEST_F(McpServer, TheLastInitializeDecidesWhatTheToolsShow) {
    // All five lines go to one process so that state carries from line to line; the first
    // tools/list comes before any initialize.
    const auto run = run_mcp(R"({"id":1,"method":"tools/list"})"
                             "\n"
                             R"({"id":2,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
                             "\n"
                             R"({"id":3,"method":"tools/list"})"
                             "\n"
                             R"({"id":4,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
                             "\n"
                             R"({"id":5,"method":"tools/list"})"
                             "\n",
                             brain);
    ASSERT_EQ(run.replies.size(), 5u);
    // Reply 0 (no initialize yet) and reply 4 (after initialize asked for the oldest revision)
    // show tools without the newer fields.
    for (const std::size_t old : {0u, 4u}) {
        for (const auto& tool : run.replies[old]["result"]["tools"]) {
            EXPECT_FALSE(tool.contains("title") || tool.contains("annotations") || tool.contains("outputSchema")) << tool.dump();
        }
    }
    for (const auto& tool : run.replies[2]["result"]["tools"]) {
        EXPECT_TRUE(tool.contains("title") && tool.contains("annotations")) << tool.dump();
        // Every tool gains an output schema under the newer revision except the save tool.
        EXPECT_EQ(tool.contains("outputSchema"), tool["name"] != "save_chat_to_brain") << tool.dump();
    }
}

TEST_F(McpServer, ToolsListKeepsTheSaveToolAsItWas) {
    // Builds the schema of a string property with its description.
    const auto text = [](const char* description) { return Json{{"type", "string"}, {"description", description}}; };
    const Json expected = {
        {"name", "save_chat_to_brain"},
        {"description",
         "Save this conversation (or a portion of it) into the user's Orvane Kestrine brain as a searchable Memory. "
         "Use when the user asks to remember, save, or archive the chat. Pass the content to keep as Markdown."},
        {"inputSchema",
         {{"type", "object"},
          {"required", {"title", "content"}},
          {"properties",
           {{"title", text("Short, descriptive title for this memory.")},
            {"content", text("The chat content to save, as Markdown.")},
            {"abstract", text("Optional one-line summary shown in search results. Auto-derived from content if omitted.")},
            {"tags", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Optional tags to file it under."}}},
            {"source", text("Origin label. Defaults to \"claude\".")}}}}}};
    // A client that never said `initialize` (or said 2024-11-05) sees the save tool as it always was.
    const auto tools = (*reply_to(R"({"id":1,"method":"tools/list"})"))["result"]["tools"];
    // Four tools, with the save tool first.
    ASSERT_EQ(tools.size(), 4u);
    EXPECT_EQ(tools[0], expected);
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"save_chat_to_brain", "search_brain", "read_memory", "recent_memories"}));
}

TEST_F(McpServer, BlankAndMalformedLinesAreSkippedWithOneLogLineEach) {
    // Blank lines (including spaces, a tab and a carriage return), a malformed object and an
    // unfinished array surround the one valid request.
    const auto run = run_mcp(
        "\n   \n\t\r\n{not json\n"
        R"({"id":9,"method":"ping"})"
        "\n[1,\n",
        brain);
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0]["id"], 9);
    // Only the two malformed lines are logged; blank lines are skipped silently.
    ASSERT_EQ(run.log.size(), 2u);
    for (const auto& line : run.log) {
        EXPECT_THAT(line, StartsWith("[orvane-mcp] ignoring non-JSON line: "));
        EXPECT_THAT(line, testing::Not(HasSubstr("not json"))) << "the log names the error, not the line";
    }
    // Bad input does not change the exit status.
    EXPECT_EQ(run.status, 0);
}

TEST_F(McpServer, ALastLineWithoutLineBreakIsServed) {
    const auto run = run_mcp(R"({"id":1,"method":"ping"})", brain);
    ASSERT_EQ(run.replies.size(), 1u);
}

TEST_F(McpServer, AnIntegerIdComesBackExactlyOrTheRequestIsRefused) {
    // The expected text is compared byte for byte, so key order matters: the writer emits error,
    // id, jsonrpc in that order. An id that is refused comes back as null.
    const std::string refused =
        R"({"error":{"code":-32600,"message":"invalid request: id must be a string or an integer"},"id":null,"jsonrpc":"2.0"})";
    // These are the largest unsigned and smallest signed 64-bit values, and 2^53 + 1, which a
    // double cannot hold exactly. Then come values one past each range, and a fraction. 2.0 is
    // refused even though its value is whole.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"18446744073709551615", R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {"-9223372036854775808", R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})"},
        {"9007199254740993", R"({"id":9007199254740993,"jsonrpc":"2.0","result":{}})"},
        {"18446744073709551616", refused},
        {"-9223372036854775809", refused},
        {"100000000000000000000000000000", refused},
        {"1.5", refused},
        {"2.0", refused},
    };
    for (const auto& [id, expected] : cases) {
        const auto run = test_support::run_helper({"--mcp"},
                                                  R"({"jsonrpc":"2.0","id":)" + id +
                                                      R"(,"method":"ping"})"
                                                      "\n",
                                                  {.env_overrides = {"ORVANE_BRAIN_DIR=" + brain.string()}});
        // Comparing raw output rather than parsed JSON makes sure the digits come back exactly as
        // sent.
        EXPECT_EQ(run.out, expected + "\n") << id;
    }
}
