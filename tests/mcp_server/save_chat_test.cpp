// save_chat_to_brain end to end: the rows it files, read back from the store file.
#include "mcp_server/save_chat.hpp"
#include "mcp_server/uuid7.hpp"
#include "shared/json/json.hpp"
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <set>

using shared::Json;
using testing::MatchesRegex;

namespace {

std::size_t chars(std::string_view text) {
    std::size_t n = 0;
    // Counts code points by skipping UTF-8 continuation bytes, the same way the read tools test
    // counts them.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

class SaveChat : public ::testing::Test {
protected:
    test_support::TempDir temp;
    // Each helper run is pointed at this directory through ORVANE_BRAIN_DIR.
    std::filesystem::path brain = temp / "brain";

    /// Saves through the real server; answers the reply's text and the rows it stored.
    struct Saved {
        std::string text;
        bool is_error = false;
        // item and content stay null when the save fails, because save returns before reading the
        // store.
        Json item, content;
    };
    Saved save(const Json& arguments) {
        // A single JSON-RPC tools/call request, sent as one line to the binary's stdin.
        const Json request = {{"jsonrpc", "2.0"},
                              {"id", 1},
                              {"method", "tools/call"},
                              {"params", {{"name", "save_chat_to_brain"}, {"arguments", arguments}}}};
        const auto run =
            test_support::run_helper({"--mcp"}, request.dump() + "\n", {.env_overrides = {"ORVANE_BRAIN_DIR=" + brain.string()}});
        const auto reply = shared::parse_json(run.out).value();
        Saved saved;
        saved.text = reply["result"]["content"][0]["text"];
        saved.is_error = reply["result"].value("isError", false);
        if (saved.is_error) return saved;
        // The store file is read directly, not through the server, so the test sees exactly what
        // was filed.
        const auto store = shared::parse_json(test_support::read_text(brain / "canonical.json")).value()["stores"];
        // seen_ outlives each call within a test, so only an id not met by an earlier save counts
        // as this save's row. If several new ids appeared, the last one would win.
        for (const auto& [id, row] : store["archive"].items()) {
            if (!seen_.contains(id)) {
                seen_.insert(id);
                saved.item = row;
                saved.content = store["archive_content"][id];
            }
        }
        return saved;
    }

private:
    std::set<std::string> seen_;
};

TEST_F(SaveChat, FilesAnArchivedItemAndItsContentUnderOneNewId) {
    // The title and source are padded to test trimming. The tags mix a duplicate, a number, an
    // empty string and a null.
    const auto saved = save({{"title", "  Trip plan  "},
                             {"content", "Day 1:\tthe\n\nbeach  "},
                             {"tags", {"a", 3, "a", "", nullptr}},
                             {"source", "  desktop  "}});
    ASSERT_FALSE(saved.is_error) << saved.text;
    EXPECT_EQ(saved.text,
              "Saved \u201cTrip plan\u201d to your Orvane brain (Memories). It will appear in the extension after the next sync "
              "\u2014 keyword-searchable right away, semantically searchable once the embeddings build runs.");
    const auto& item = saved.item;
    const std::string id = item["id"];
    // The 7 marks version 7, and 8, 9, a or b marks the variant.
    EXPECT_THAT(id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    const std::string created = item["created_at"];
    EXPECT_THAT(created, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
    // The tags keep every string, including the duplicate and the empty one, and drop the number
    // and the null. content_chars 19 counts the untrimmed content: 6 + tab + 3 + two newlines + 5
    // + two spaces. The abstract collapses whitespace runs and trims. month is the first seven
    // characters of created_at.
    EXPECT_EQ(item, Json({{"id", id},
                          {"created_at", created},
                          {"event_time", created},
                          {"month", created.substr(0, 7)},
                          {"kind", "ai"},
                          {"title", "Trip plan"},
                          {"url", ""},
                          {"source", "desktop"},
                          {"abstract", "Day 1: the beach"},
                          {"tags", {"a", "a", ""}},
                          {"content_chars", 19},
                          {"has_content", true},
                          {"indexed", false},
                          {"embedded", false},
                          {"schema_version", 1}}));
    // The content is stored verbatim, tab, blank line and trailing spaces included.
    EXPECT_EQ(saved.content,
              Json({{"archive_id", id}, {"content", "Day 1:\tthe\n\nbeach  "}, {"format", "markdown"}, {"created_at", created}}));
    // The id's timestamp is the save time, to the millisecond.
    const auto ms = std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
    std::tm parts{};
    // strptime reads only whole seconds and timegm treats them as UTC; the milliseconds are
    // characters 20 to 22 of created_at.
    strptime(created.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
    EXPECT_EQ(ms, static_cast<unsigned long long>(timegm(&parts)) * 1000 + std::stoul(created.substr(20, 3)));

    // With no optional arguments, the source falls back to its default and the tags to an empty
    // array.
    const auto second = save({{"title", "x"}, {"content", "y"}});
    EXPECT_NE(second.item["id"], id);
    EXPECT_EQ(second.content["archive_id"], second.item["id"]);
    EXPECT_EQ(second.item["source"], "claude");
    EXPECT_EQ(second.item["tags"], Json::array());
}

TEST_F(SaveChat, LeavesAnIndexTheBridgeReadsBy) {
    // The tool server indexes the file it saved once its reply is out, before it reads on.
    const auto saved = save({{"title", "Indexed"}, {"content", "text"}});
    ASSERT_FALSE(saved.is_error) << saved.text;
    const auto index = brain / "canonical.index";
    // The index exists as soon as the save's reply is out.
    ASSERT_TRUE(std::filesystem::exists(index));
    struct stat before {};
    // The inode is taken before the bridge reads, so a replaced index file would show as a new
    // inode.
    ASSERT_EQ(::stat(index.c_str(), &before), 0);
    const auto exchange =
        test_support::exchange_with_bridge(std::vector<Json>{{{"id", 1}, {"method", "brainKeys"}, {"args", {{"store", "archive"}}}}},
                                           {.env_overrides = {"ORVANE_BRAIN_DIR=" + brain.string()}});
    ASSERT_EQ(exchange.replies.size(), 1u) << exchange.err;
    EXPECT_EQ(exchange.replies[0]["result"]["keys"], Json::array({saved.item["id"]}));
    struct stat after {};
    ASSERT_EQ(::stat(index.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the read went by the index (a scan would have written another)";
}

TEST_F(SaveChat, ArgumentRules) {
    // Whitespace-only content still counts as given, with all 3 characters counted. A blank
    // abstract ends up empty, and a blank source falls back to the default.
    auto saved = save({{"title", "t"}, {"content", "   "}, {"abstract", " \t "}, {"source", "   "}});
    EXPECT_EQ(saved.item["content_chars"], 3);
    EXPECT_EQ(saved.item["abstract"], "");
    EXPECT_EQ(saved.item["source"], "claude");
    // "é🙂" is six bytes but two characters. A non-string source falls back to the default, and a
    // string instead of an array gives no tags.
    saved = save({{"title", "t"}, {"content", "é🙂"}, {"abstract", "  given  "}, {"source", 5}, {"tags", "x"}});
    EXPECT_EQ(saved.item["content_chars"], 2);
    EXPECT_EQ(saved.item["abstract"], "given");
    EXPECT_EQ(saved.item["source"], "claude");
    EXPECT_EQ(saved.item["tags"], Json::array());
    // A title of the wrong type is reported the same way as a missing one.
    EXPECT_EQ(save({{"title", 5}, {"content", "c"}}).text, "Save failed: missing 'title'");
    EXPECT_EQ(save({{"title", "t"}, {"content", 5}}).text, "Save failed: missing 'content'");
    EXPECT_EQ(save({{"content", ""}}).text, "Save failed: missing 'title'") << "the title is checked first";
}

TEST(DeriveAbstract, CutsAt280CharactersCountingScalarValues) {
    using mcp_server::derive_abstract;
    // The ideographic, no-break, em and line-separator spaces all count as whitespace; each run of
    // them becomes one space and the ends are trimmed.
    EXPECT_EQ(derive_abstract(" \u3000a\u00a0\u2003b\n\tc \u2028"), "a b c");
    EXPECT_EQ(derive_abstract("   "), "");
    // 139 + 1 + 70 + 70 = 280 characters, exactly at the limit, so nothing is cut.
    const std::string exact = std::string(139, 'e') + " " + std::string(70, 'x') + std::string(70, 'y');
    EXPECT_EQ(chars(exact), 280u);
    EXPECT_EQ(derive_abstract(exact), exact);
    std::string words;
    // Every seventh word is "été" plus a tab and the rest are "word" plus newline and space:
    // thousands of characters with multi-byte letters and mixed whitespace.
    for (int i = 0; i < 1000; ++i) words += (i % 7 == 0 ? "\u00e9t\u00e9\t" : "word\n ");
    const std::string cut = derive_abstract(words);
    // The cut result is 280 characters counting the ellipsis.
    EXPECT_EQ(chars(cut), 280u);
    EXPECT_TRUE(cut.ends_with("\u2026"));
    EXPECT_EQ(cut.find("  "), std::string::npos);
    // The ellipsis is three bytes, so this compares everything before it against a second call,
    // checking the cut is the same each time.
    EXPECT_EQ(cut.substr(0, cut.size() - 3), derive_abstract(words).substr(0, cut.size() - 3));
    std::string many;
    // 281 emoji of 4 bytes each, one character over the limit.
    for (int i = 0; i < 281; ++i) many += "\U0001F642";
    const std::string cut_emoji = derive_abstract(many);
    EXPECT_EQ(chars(cut_emoji), 280u);
    // The first 279 emoji survive whole and the ellipsis is the 280th character; no 4-byte
    // sequence is split.
    EXPECT_EQ(cut_emoji.substr(0, 279 * 4), many.substr(0, 279 * 4));
}

TEST(Uuid7, IncreasesWithinAMillisecondAndWhenTheClockStepsBack) {
    mcp_server::Uuid7Generator generator;
    std::string previous;
    // Two runs at the same millisecond, then a time one second earlier.
    const std::uint64_t times[] = {1'700'000'000'000, 1'700'000'000'000, 1'699'999'999'000};
    for (const auto t : times) {
        // 3000 ids per timestamp; each must still sort after the one before, even after the clock
        // steps back.
        for (int i = 0; i < 3000; ++i) {
            const auto id = generator.next(t).value();
            ASSERT_EQ(id.size(), 36u);
            EXPECT_EQ(id[14], '7');
            EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
            // Plain string comparison works because every id is fixed-length lowercase hex with
            // hyphens in the same places.
            ASSERT_LT(previous, id);
            previous = id;
        }
    }
}
