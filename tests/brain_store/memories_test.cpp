// The memories the tool server reads: archive rows joined with their content rows, by the index
// or by a scan, and the push that files nothing when the store already holds the memory.
#include "brain_store/brain_store.hpp"
#include "shared/after_reply.hpp"
#include "shared/json/json.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using shared::Json;

namespace {

struct Seen {
    std::string id, item, content;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> read_all(brain_store::MemoryParts parts, std::optional<std::string_view> only = std::nullopt) {
    std::vector<Seen> seen;
    const auto read = brain_store::read_memories(
        parts,
        [&](std::span<const brain_store::MemoryRows> memories) {
            for (const auto& m : memories) seen.push_back(Seen{std::string(m.id), std::string(m.item), std::string(m.content)});
        },
        only);
    EXPECT_TRUE(read.has_value()) << read.error();
    return seen;
}

}  // namespace

class Memories : public ::testing::Test {
protected:
    test_support::TempDir temp;
    std::filesystem::path brain = temp / "brain";

    void SetUp() override { ::setenv("ORVANE_BRAIN_DIR", brain.c_str(), 1); }
    void TearDown() override { ::unsetenv("ORVANE_BRAIN_DIR"); }

    void push(const Json& archive, const Json& contents) {
        const std::vector<Json> items(archive.begin(), archive.end()), texts(contents.begin(), contents.end());
        const std::array<brain_store::StoreRows, 2> rows{{{"archive", items}, {"archive_content", texts}}};
        ASSERT_TRUE(brain_store::push(rows).has_value());
        shared::run_after_reply_work();  // the index, as the tool server's loop writes it
    }
};

TEST_F(Memories, ItemsArePairedWithTheirContentInIdOrderByTheIndexAndByAScan) {
    push(Json::array({{{"id", "b"}, {"title", "B"}}, {{"id", "a"}, {"title", "A \"quoted\""}}, {{"id", "c"}, {"title", "C"}}}),
         Json::array({{{"archive_id", "a"}, {"content", "text of a\n"}},
                      {{"archive_id", "c"}, {"content", "text of c"}},
                      {{"archive_id", "orphan"}, {"content", "no item"}}}));
    ASSERT_TRUE(std::filesystem::exists(brain / "canonical.index"));
    const std::vector<Seen> expected = {
        {"a", R"({"id":"a","title":"A \"quoted\""})", R"({"archive_id":"a","content":"text of a\n"})"},
        {"b", R"({"id":"b","title":"B"})", ""},
        {"c", R"({"id":"c","title":"C"})", R"({"archive_id":"c","content":"text of c"})"},
    };
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content), expected);
    const std::vector<Seen> items_only = {{"a", expected[0].item, ""}, {"b", expected[1].item, ""}, {"c", expected[2].item, ""}};
    EXPECT_EQ(read_all(brain_store::MemoryParts::items), items_only);
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content, "c"), std::vector{expected[2]});
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content, "orphan"), std::vector<Seen>{});

    // Without the index (as after another program wrote the store), the scan reads the same.
    std::filesystem::remove(brain / "canonical.index");
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content), expected);
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content, "a"), std::vector{expected[0]});
    shared::run_after_reply_work();
}

TEST_F(Memories, NoStoreFileHasNoMemories) {
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content), std::vector<Seen>{});
    EXPECT_FALSE(std::filesystem::exists(brain));
}

TEST_F(Memories, APushUnlessFilesNothingWhenTheStoreHoldsTheMemory) {
    push(Json::array({{{"id", "a"}, {"title", "A"}}}), Json::array({{{"archive_id", "a"}, {"content", "x"}}}));
    const auto store = brain / "canonical.json";
    struct stat before {};
    ASSERT_EQ(::stat(store.c_str(), &before), 0);

    const Json item = {{"id", "new"}, {"title", "A"}};
    const std::array<brain_store::StoreRows, 1> rows{{{"archive", std::span(&item, 1)}}};
    std::vector<std::string> asked;
    const auto found = brain_store::push_unless(rows, [&](std::span<const brain_store::MemoryRows> memories) -> std::optional<std::string> {
        for (const auto& m : memories) asked.emplace_back(m.content);
        return "a";
    });
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->existing, "a");
    EXPECT_FALSE(found->pushed);
    EXPECT_EQ(asked, std::vector<std::string>{R"({"archive_id":"a","content":"x"})"}) << "the check sees the content rows";
    struct stat after {};
    ASSERT_EQ(::stat(store.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the store file was not replaced";
    EXPECT_FALSE(std::filesystem::exists(brain / "canonical.lock")) << "the lock is released";

    const auto pushed = brain_store::push_unless(rows, [](auto) { return std::optional<std::string>(); });
    ASSERT_TRUE(pushed.has_value()) << pushed.error();
    EXPECT_TRUE(pushed->pushed);
    EXPECT_FALSE(pushed->existing);
    shared::run_after_reply_work();
    EXPECT_EQ(read_all(brain_store::MemoryParts::items).size(), 2u);
}
