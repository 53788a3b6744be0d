// The read tools in-process over a store whose rows hold the worst a row may hold: every answer
// stays within the reply limit, and paging still reaches everything.
#include "brain_store/brain_store.hpp"
#include "mcp_server/read_tools.hpp"
#include "shared/json/json.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using shared::Json;

namespace {

/// Characters of a result as a client counts them: its text and its value, each written out.
std::size_t reply_chars(const mcp_server::ToolOutcome& outcome) {
    // A missing structured value counts as no characters; a present one is written compactly,
    // which is how it travels to the client.
    const std::string value = outcome.structured ? shared::dump_compact(*outcome.structured).value() : "";
    std::size_t chars = 0;
    for (const std::string_view text : {std::string_view(outcome.text), std::string_view(value)}) {
        // Counts UTF-8 code points: every byte except a continuation byte (top bits 10) starts a
        // character, so "é", two bytes, counts once.
        for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return chars;
}

/// `count` characters cycling through ones JSON writes longest (control characters, quotes).
std::string awkward(std::size_t count, char salt) {
    std::string out;
    // The pattern repeats every three characters: a control character and a quote each need
    // escaping when written as JSON, so the written reply is far longer than the raw count. Count
    // 6 with salt 'x' gives \x01 " x \x01 " x.
    for (std::size_t i = 0; i < count; ++i) out += (i % 3 == 0) ? '\x01' : (i % 3 == 1) ? '"' : salt;
    return out;
}

}  // namespace

class ReadTools : public ::testing::Test {
protected:
    test_support::TempDir temp;

    // Each test gets a fresh brain directory through the environment before any store call.
    // TearDown clears the variable so no later test finds a directory that TempDir has removed.
    void SetUp() override { ::setenv("ORVANE_BRAIN_DIR", (temp / "brain").c_str(), 1); }
    void TearDown() override { ::unsetenv("ORVANE_BRAIN_DIR"); }

    /// Memories whose every member is as long and as awkward to write as a row allows.
    void push_awkward(int count, std::size_t content_chars) {
        std::vector<Json> items, contents;
        for (int i = 0; i < count; ++i) {
            // Every id is 900 characters plus a distinct four-digit suffix, so ids differ but each
            // is long enough to weigh on a reply by itself.
            const std::string id = std::string(900, 'i') + std::to_string(1000 + i);
            Json tags = Json::array();
            // 200 tags of 500 characters give about 100000 raw characters of tags per memory,
            // before escaping.
            for (int t = 0; t < 200; ++t) tags.push_back(awkward(500, 't'));
            items.push_back({{"id", id},
                             {"title", "needle " + awkward(5'000, 'x')},
                             {"created_at", "2026-" + awkward(10'000, 'c')},
                             {"abstract", awkward(5'000, 'a')},
                             {"tags", tags}});
            // The content row joins its item through archive_id. Title and content both start with
            // "needle", so one query matches every memory.
            contents.push_back({{"archive_id", id}, {"content", "needle " + awkward(content_chars, 'b')}});
        }
        // Both stores go in one push, which hands back the outcome and a separate index job.
        const std::array<brain_store::StoreRows, 2> rows{{{"archive", items}, {"archive_content", contents}}};
        auto [pushed, index_job] = brain_store::push(rows);
        ASSERT_TRUE(pushed.has_value());
        // The index job runs before the test goes on so that keyword search can find the new rows.
        index_job.run();
    }
};

TEST_F(ReadTools, EveryAnswerStaysWithinTheLimitAndPagesReachEverything) {
    // Twelve memories, each with 120000 characters of content, far more than one reply may hold.
    push_awkward(12, 120'000);

    std::set<std::string> seen;
    // The upper-case query against the lower-case "needle" relies on search ignoring case.
    Json arguments = {{"query", "NEEDLE"}, {"limit", 50}};
    // Twenty pages only caps the loop; the break on a missing nextCursor ends it.
    for (int page = 0; page < 20; ++page) {
        const auto outcome = mcp_server::search_brain(arguments);
        ASSERT_FALSE(outcome.is_error) << outcome.text;
        EXPECT_LE(reply_chars(outcome), mcp_server::reply_char_limit);
        const Json& value = *outcome.structured;
        ASSERT_FALSE(value["hits"].empty());
        // insert returns false for an id already in the set, which would mean a hit repeated
        // across pages.
        for (const auto& hit : value["hits"]) EXPECT_TRUE(seen.insert(hit["id"].get<std::string>()).second) << "a hit came twice";
        if (!value.contains("nextCursor")) break;
        arguments["cursor"] = value["nextCursor"];
    }
    EXPECT_EQ(seen.size(), 12u);

    const auto recent = mcp_server::recent_memories(Json{{"limit", 50}});
    ASSERT_FALSE(recent.is_error) << recent.text;
    EXPECT_LE(reply_chars(recent), mcp_server::reply_char_limit);
    EXPECT_FALSE((*recent.structured)["memories"].empty());

    // Any one memory will do; its long content is then read back part by part.
    const std::string id = *seen.begin();
    std::string joined;
    Json read_arguments = {{"id", id}};
    for (int part = 0; part < 100; ++part) {
        const auto outcome = mcp_server::read_memory(read_arguments);
        ASSERT_FALSE(outcome.is_error) << outcome.text;
        EXPECT_LE(reply_chars(outcome), mcp_server::reply_char_limit);
        const Json& value = *outcome.structured;
        // A part that is empty but still carries nextOffset would loop without progress; this
        // assertion rules that out.
        ASSERT_FALSE(value["content"].get<std::string>().empty()) << "every part moves on";
        joined += value["content"].get<std::string>();
        if (!value.contains("nextOffset")) break;
        read_arguments["offset"] = value["nextOffset"];
    }
    // The joined parts must equal the pushed content exactly, so nothing may be lost or doubled
    // where parts meet.
    EXPECT_EQ(joined, "needle " + awkward(120'000, 'b'));
}

TEST_F(ReadTools, OffsetsCountCharactersNotBytes) {
    const std::vector<Json> items{{{"id", "m"}, {"title", "T"}}};
    // Four characters but twelve bytes: two 3-byte characters, a 4-byte emoji and a 2-byte é.
    const std::vector<Json> contents{{{"archive_id", "m"}, {"content", "東京🙂é"}}};
    const std::array<brain_store::StoreRows, 2> rows{{{"archive", items}, {"archive_content", contents}}};
    auto [pushed, index_job] = brain_store::push(rows);
    ASSERT_TRUE(pushed.has_value());
    index_job.run();
    // Offset 2 counted in characters skips the first two characters. Counted in bytes, it would
    // land inside the first one.
    const auto outcome = mcp_server::read_memory(Json{{"id", "m"}, {"offset", 2}});
    ASSERT_FALSE(outcome.is_error) << outcome.text;
    EXPECT_EQ((*outcome.structured)["content"], "🙂é");
    // content_chars is the whole content's length, 4, not the 2 characters of this part.
    EXPECT_EQ((*outcome.structured)["content_chars"], 4);
    EXPECT_FALSE(outcome.structured->contains("nextOffset"));
    // An offset equal to the length answers an empty part rather than an error.
    EXPECT_EQ((*mcp_server::read_memory(Json{{"id", "m"}, {"offset", 4}}).structured)["content"], "");
    // One past the end is an error, and so is a negative offset.
    EXPECT_TRUE(mcp_server::read_memory(Json{{"id", "m"}, {"offset", 5}}).is_error);
    EXPECT_TRUE(mcp_server::read_memory(Json{{"id", "m"}, {"offset", -1}}).is_error);
}
