// search_brain's matching, ranking, snippets and cursors, in-process over memories given as the
// store file's own row texts.
#include "mcp_server/memory_search.hpp"
#include "brain_store/row_text.hpp"
#include "shared/json/json.hpp"
#include "shared/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

using shared::Json;
using testing::ElementsAre;

namespace {

/// Memories built as the store file holds them (compact JSON, members sorted), kept alive here.
class Store {
public:
    void add(std::string id, std::string title, std::string created_at, Json tags, std::optional<std::string> content) {
        const Json item = {{"id", id}, {"title", title}, {"created_at", created_at}, {"tags", tags}};
        texts_.push_back(item.dump());
        const std::string_view item_text = texts_.back();
        std::string_view content_text;
        if (content) {
            texts_.push_back(Json{{"archive_id", id}, {"content", *content}}.dump());
            content_text = texts_.back();
        }
        texts_.push_back(std::move(id));
        rows_.push_back(brain_store::MemoryRows{texts_.back(), item_text, content_text});
        std::ranges::sort(rows_, {}, &brain_store::MemoryRows::id);
    }
    [[nodiscard]] std::span<const brain_store::MemoryRows> rows() const { return rows_; }

private:
    std::deque<std::string> texts_;
    std::vector<brain_store::MemoryRows> rows_;
};

std::vector<std::string> ids(const std::vector<mcp_server::SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.rank.id);
    return out;
}

mcp_server::SearchQuery query(std::string_view text) { return mcp_server::parse_query(text).value(); }

}  // namespace

TEST(TextFold, MatchesAWordInAnyCaseTheWayTheProjectLowerCases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello WORLD", "hello world"},
        {"ÉCOLE Straße", "école straße"},
        {"ΟΔΟΣ οδος", "οδοσ οδοσ"},  // final and medial sigma fold alike
        {"\u212A", "k"},             // KELVIN SIGN lower-cases to k
        {"\u0130", "i\u0307"},       // İ lower-cases to i and a combining dot
        {"東京 🙂", "東京 🙂"},
        {std::string("a\xFF") + "b", "a\uFFFDb"},  // not UTF-8: never read past, never passed on
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(mcp_server::fold(text), folded) << text;
    // Where a folded match lies in the text it came from (İ folds to three bytes from two).
    const std::string text = "\u0130stanbul Kelvin";
    const std::string folded = mcp_server::fold(text);
    EXPECT_EQ(mcp_server::unfolded_offset(text, folded.find("kelvin")), text.find("Kelvin"));
    EXPECT_EQ(mcp_server::unfolded_offset(text, folded.find("stanbul")), text.find("stanbul"));
}

TEST(SearchQuery, WordsAreSplitAtWhiteSpaceFoldedAndKeptOnce) {
    EXPECT_EQ(query("  Tokyo\u3000trip\ttokyo  BUDGET\n").words, (std::vector<std::string>{"tokyo", "trip", "budget"}));
    EXPECT_FALSE(mcp_server::parse_query(" \t\n"));
    EXPECT_FALSE(mcp_server::parse_query(std::string(1001, 'a')));
    std::string many;
    for (int i = 0; i < 33; ++i) many += "w" + std::to_string(i) + " ";
    EXPECT_FALSE(mcp_server::parse_query(many));
}

TEST(Search, EveryWordMustMatchInTitleTagsOrContent) {
    Store store;
    store.add("m1", "Tokyo trip", "2026-01-01T00:00:00.000Z", {"travel"}, "Budget: 200,000 yen.");
    store.add("m2", "Kyoto", "2026-01-02T00:00:00.000Z", {"TOKYO"}, "no budget here? yes, a BUDGET");
    store.add("m3", "Budget", "2026-01-03T00:00:00.000Z", Json::array(), "tokyo only in content");
    store.add("m4", "Tokyo", "2026-01-04T00:00:00.000Z", Json::array(), "nothing else");
    store.add("m5", "Line\\nthe", "2026-01-05T00:00:00.000Z", Json::array(), "first line\nthe second");
    EXPECT_EQ(ids(mcp_server::search(store.rows(), query("tokyo BUDGET"), std::nullopt, 10)), (std::vector<std::string>{"m3", "m1", "m2"}));
    EXPECT_EQ(ids(mcp_server::search(store.rows(), query("tokyo budget yen"), std::nullopt, 10)), std::vector<std::string>{"m1"});
    // An escape in the store's text is not the text: "\n" is a line break, not an "n".
    EXPECT_EQ(ids(mcp_server::search(store.rows(), query("nthe"), std::nullopt, 10)), std::vector<std::string>{"m5"})
        << "only the title that holds a backslash and an n";
    EXPECT_TRUE(mcp_server::search(store.rows(), query("zyzzyva"), std::nullopt, 10).empty());
}

TEST(Search, TitleHitsRankAboveTagAndContentHitsThenTheNewest) {
    Store store;
    store.add("a", "Notes", "2026-03-01T00:00:00.000Z", Json::array(), "rust and tokio");
    store.add("b", "Rust tokio", "2026-01-01T00:00:00.000Z", Json::array(), "");
    store.add("c", "Rust", "2026-02-01T00:00:00.000Z", {"tokio"}, "");
    store.add("d", "Rust", "2026-02-02T00:00:00.000Z", Json::array(), "tokio");
    store.add("e", "Notes", "2026-03-02T00:00:00.000Z", {"rust"}, "tokio");
    store.add("f", "Notes", "2026-03-01T00:00:00.000Z", Json::array(), "Tokio and RUST");
    // Two title words; one title word and a tag; one title word (newest first); a tag; content only (newest, then by id).
    EXPECT_EQ(ids(mcp_server::search(store.rows(), query("rust tokio"), std::nullopt, 10)),
              (std::vector<std::string>{"b", "c", "d", "e", "f", "a"}));
    // The cursor's place: the hits after it, never one already given.
    const auto first = mcp_server::search(store.rows(), query("rust tokio"), std::nullopt, 2);
    ASSERT_EQ(ids(first), (std::vector<std::string>{"b", "c"}));
    const auto q = query("rust tokio");
    const auto place = mcp_server::decode_cursor(mcp_server::encode_cursor(first.back().rank, q), q).value();
    EXPECT_EQ(place, first.back().rank);
    EXPECT_EQ(ids(mcp_server::search(store.rows(), q, place, 3)), (std::vector<std::string>{"d", "e", "f"}));
}

TEST(Search, CursorsBelongToTheirQuery) {
    const auto q = query("rust tokio");
    const mcp_server::Rank rank{1, 0, "2026-01-01T00:00:00.000Z", "id \"with\" quotes"};
    const std::string cursor = mcp_server::encode_cursor(rank, q);
    EXPECT_EQ(cursor.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_EQ(mcp_server::decode_cursor(cursor, query("Tokio RUST")).value(), rank) << "the same words in another case and order";
    EXPECT_THAT(mcp_server::decode_cursor(cursor, query("rust")).error(), testing::HasSubstr("another query"));
    for (const std::string& bad : std::vector<std::string>{"", "!!!", "e30", cursor.substr(0, cursor.size() / 2)}) {
        EXPECT_FALSE(mcp_server::decode_cursor(bad, q)) << bad;
    }
}

TEST(Snippet, ShowsTheFirstMatchInItsSentenceWithinTheLimit) {
    std::string content;
    for (int i = 0; i < 100; ++i) content += "filler words here.\n\n";
    content += "The Tokyo\tbudget was 200,000 yen.";
    for (int i = 0; i < 100; ++i) content += " more text after";
    const auto text = mcp_server::snippet(content, query("BUDGET tokyo"));
    EXPECT_THAT(text, testing::StartsWith("\u2026"));
    EXPECT_THAT(text, testing::EndsWith("\u2026"));
    EXPECT_THAT(text, testing::HasSubstr("here. The Tokyo budget was 200,000 yen. more"));
    std::size_t chars = 0;
    for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(chars, mcp_server::snippet_char_limit + 2);
    EXPECT_EQ(mcp_server::snippet("Short\n\ntext", query("absent")), "Short text") << "no match: from the start, whole";
    // Cuts fall between characters, never inside one.
    const std::string wide = std::string(300, 'x') + " " + std::string(100, 'y') + " データ" + std::string(400, 'z');
    EXPECT_TRUE(shared::is_valid_utf8(mcp_server::snippet(wide, query("データ"))));
    EXPECT_EQ(mcp_server::cut_chars("東京タワー", 2), "東京\u2026");
    EXPECT_EQ(mcp_server::cut_chars("東京", 2), "東京");
}

TEST(RowText, MembersAreReadFromTheTopLevelOfARowOnly) {
    const std::string row =
        R"( { "meta" : {"title":"nested"}, "tags":["a","b\"c",3,"\u00e9"],"ti\u0074le" : "Top \ud83d\ude00", "x":[1,{"y":"]"}]} )";
    EXPECT_EQ(brain_store::string_member(row, "title"), "Top 😀");
    EXPECT_EQ(brain_store::string_elements(row, "tags"), (std::vector<std::string>{"a", "b\"c", "é"}));
    EXPECT_EQ(brain_store::member_text(row, "x"), R"([1,{"y":"]"}])");
    EXPECT_FALSE(brain_store::member_text(row, "y"));
    EXPECT_EQ(brain_store::string_member(R"({"title":"lone \udc00 half"})", "title"), "lone \uFFFD half");
    for (const std::string bad : {"", "[]", R"({"title":)", R"({"title":"open)", R"({"a":1 "title":"x"})", R"({"title":"bad \q"})"}) {
        EXPECT_EQ(brain_store::string_member(bad, "title"), "") << bad;
    }
}
