// The memories the tool server reads: archive rows joined with their content rows, by the index
// or by a scan, and the push that files nothing when the store already holds the memory.
#include "brain_store/brain_store.hpp"
#include "brain_store/fast_path/index_format.hpp"
#include "shared/json/json.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

using shared::Json;

namespace {

// One memory as delivered: its id, its item row's text, and its content row's text, which is empty
// when absent.
struct Seen {
    std::string id, item, content;
    bool operator==(const Seen&) const = default;
};

// Reads memories through the callback; an id in `only` limits the read to that one memory.
std::vector<Seen> read_all(brain_store::MemoryParts parts, std::optional<std::string_view> only = std::nullopt) {
    std::vector<Seen> seen;
    auto read = brain_store::read_memories(
        parts,
        [&](std::span<const brain_store::MemoryRows> memories) {
            // The views are copied into owned strings, so the results do not depend on how long
            // the views live.
            for (const auto& m : memories) seen.push_back(Seen{std::string(m.id), std::string(m.item), std::string(m.content)});
        },
        only);
    EXPECT_TRUE(read.result.has_value()) << read.result.error();
    // Running the job writes any index the read left pending before the next call.
    read.index_job.run();  // as the request loop does once the reply is out
    return seen;
}

/// The newest `count` memories, as a listing chooses them: by saved time, then by id.
std::vector<Seen> newest(std::size_t count, brain_store::MemoryParts parts = brain_store::MemoryParts::items) {
    // The chooser is handed an enumerator of every memory's saved time and returns the ids to
    // deliver. Delivery then comes through the second callback.
    std::vector<Seen> seen;
    std::vector<std::string> times_seen;
    auto read = brain_store::read_chosen_memories(
        parts,
        [&](const brain_store::EachMemoryTime& each_memory) {
            std::vector<brain_store::MemoryTime> memories;
            each_memory([&](const brain_store::MemoryTime& memory) { memories.push_back(memory); });
            // Newest first, with ties on the saved time broken by the larger id. For example, c
            // and f share a time and f comes first.
            std::ranges::sort(memories, [](const auto& a, const auto& b) {
                if (a.saved_at != b.saved_at) return a.saved_at > b.saved_at;
                return a.id > b.id;
            });
            memories.resize(std::min(count, memories.size()));
            // Cleared, so the times match the last choice if the chooser is called more than once.
            times_seen.clear();
            std::vector<std::string_view> ids;
            for (const auto& memory : memories) {
                // Copied out so each time can be appended to its item after the read.
                times_seen.emplace_back(memory.saved_at);
                ids.push_back(memory.id);
            }
            ids.push_back("no such memory");  // not a memory's id: ignored
            return ids;
        },
        [&](std::span<const brain_store::MemoryRows> memories) {
            for (const auto& m : memories) seen.push_back(Seen{std::string(m.id), std::string(m.item), std::string(m.content)});
        });
    EXPECT_TRUE(read.result.has_value()) << read.result.error();
    read.index_job.run();
    // Appends each chosen time to the item delivered in the same position. This relies on delivery
    // following the chosen order, e.g. b's item gains " @2026-01-01T00:00:00Z \"late\"".
    for (std::size_t i = 0; i < seen.size() && i < times_seen.size(); ++i) seen[i].item += " @" + times_seen[i];
    return seen;
}

}  // namespace

class Memories : public ::testing::Test {
protected:
    test_support::TempDir temp;
    std::filesystem::path brain = temp / "brain";

    // Points the store at the temporary folder for each test, and unsets it after.
    void SetUp() override { ::setenv("ORVANE_BRAIN_DIR", brain.c_str(), 1); }
    void TearDown() override { ::unsetenv("ORVANE_BRAIN_DIR"); }

    void push(const Json& archive, const Json& contents) {
        // The two JSON arrays become row vectors, one for archive and one for archive_content.
        const std::vector<Json> items(archive.begin(), archive.end()), texts(contents.begin(), contents.end());
        const std::array<brain_store::StoreRows, 2> rows{{{"archive", items}, {"archive_content", texts}}};
        // The push returns its result and a job that writes the index; the job is run at once.
        auto [pushed, index_job] = brain_store::push(rows);
        ASSERT_TRUE(pushed.has_value()) << pushed.error();
        index_job.run();  // the index, as the tool server's loop writes it
    }
};

TEST_F(Memories, ItemsArePairedWithTheirContentInIdOrderByTheIndexAndByAScan) {
    // Items are pushed as b, a, c but expected as a, b, c: memories come back in id order. b has
    // no content row; the orphan content row has no item and is not delivered.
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
    // With items only, the content field stays empty even where a content row exists.
    const std::vector<Seen> items_only = {{"a", expected[0].item, ""}, {"b", expected[1].item, ""}, {"c", expected[2].item, ""}};
    EXPECT_EQ(read_all(brain_store::MemoryParts::items), items_only);
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content, "c"), std::vector{expected[2]});
    // Asking for the orphan gives nothing, since only archive items make memories.
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content, "orphan"), std::vector<Seen>{});

    // Without the index (as after another program wrote the store), the scan reads the same.
    std::filesystem::remove(brain / "canonical.index");
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content), expected);
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content, "a"), std::vector{expected[0]});
}

// With no store file there are no memories, and the read does not create the brain folder.
TEST_F(Memories, NoStoreFileHasNoMemories) {
    EXPECT_EQ(read_all(brain_store::MemoryParts::items_and_content), std::vector<Seen>{});
    EXPECT_FALSE(std::filesystem::exists(brain));
}

TEST_F(Memories, APushUnlessFilesNothingWhenTheStoreHoldsTheMemory) {
    push(Json::array({{{"id", "a"}, {"title", "A"}}}), Json::array({{{"archive_id", "a"}, {"content", "x"}}}));
    // The inode of the store file is recorded, to show later that the file was not replaced.
    const auto store = brain / "canonical.json";
    struct stat before {};
    ASSERT_EQ(::stat(store.c_str(), &before), 0);

    const Json item = {{"id", "new"}, {"title", "A"}};
    const std::array<brain_store::StoreRows, 1> rows{{{"archive", std::span(&item, 1)}}};
    std::vector<std::string> asked;
    // The check is given the memories already stored. Returning "a" says that memory matches, so
    // nothing is filed.
    const auto [found, no_job] =
        brain_store::push_unless(rows, [&](std::span<const brain_store::MemoryRows> memories) -> std::optional<std::string> {
            for (const auto& m : memories) asked.emplace_back(m.content);
            return "a";
        });
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->existing, "a");
    EXPECT_FALSE(found->pushed);
    // The check saw a's content row, not only its item.
    EXPECT_EQ(asked, std::vector<std::string>{R"({"archive_id":"a","content":"x"})"}) << "the check sees the content rows";
    struct stat after {};
    ASSERT_EQ(::stat(store.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the store file was not replaced";
    EXPECT_FALSE(std::filesystem::exists(brain / "canonical.lock")) << "the lock is released";

    // The job from the filing-nothing push has nothing pending.
    EXPECT_FALSE(no_job.pending()) << "nothing saved, nothing to index";
    // A check that finds nothing lets the push go ahead and file the item.
    auto [pushed, index_job] = brain_store::push_unless(rows, [](auto) { return std::optional<std::string>(); });
    ASSERT_TRUE(pushed.has_value()) << pushed.error();
    EXPECT_TRUE(pushed->pushed);
    EXPECT_FALSE(pushed->existing);
    index_job.run();
    // The store now holds a and new.
    EXPECT_EQ(read_all(brain_store::MemoryParts::items).size(), 2u);
}

TEST_F(Memories, TheNewestAreChosenByTheIndexsSavedTimesAsAScanChoosesThemAndAnIndexNotToTrustIsNotUsed) {
    // Times out of id order; one written with escapes (read decoded, by the index too), one
    // missing, one not a text.
    push(Json::array({{{"id", "a"}, {"created_at", "2025-03-01T00:00:00Z"}, {"title", "A"}},
                      {{"id", "b"}, {"created_at", "2026-01-01T00:00:00Z \"late\""}},
                      {{"id", "c"}, {"created_at", "2025-02-01T00:00:00Z"}},
                      {{"id", "d"}},
                      {{"id", "e"}, {"created_at", 20250401}},
                      {{"id", "f"}, {"created_at", "2025-02-01T00:00:00Z"}}}),
         Json::array({{{"archive_id", "c"}, {"content", "text of c"}}}));
    const auto store = brain / "canonical.json";
    const auto index_path = brain / "canonical.index";
    ASSERT_TRUE(std::filesystem::exists(index_path));

    // b (2026) is first and a (2025-03) second; f and c share a time and f wins by id. d (no time)
    // and e (a number) sort below these four.
    const std::vector<std::string> expected_ids = {"b", "a", "f", "c"};
    const auto ids = [](const std::vector<Seen>& seen) {
        std::vector<std::string> out;
        for (const auto& s : seen) out.push_back(s.id);
        return out;
    };
    const auto by_index = newest(4);
    EXPECT_EQ(ids(by_index), expected_ids);
    // b's time with its escaped quotes comes back decoded, also when read through the index.
    EXPECT_TRUE(by_index[0].item.ends_with(" @2026-01-01T00:00:00Z \"late\"")) << by_index[0].item;
    const auto with_content = newest(4, brain_store::MemoryParts::items_and_content);
    // The fourth chosen memory, c, is the only one with a content row; b, the first, has none.
    EXPECT_EQ(with_content[3].content, R"({"archive_id":"c","content":"text of c"})");
    EXPECT_EQ(with_content[0].content, "");
    EXPECT_EQ(newest(10).size(), 6u) << "no time (missing, or not a text) is the oldest";
    // d and e both have no usable time, and e's larger id puts it before d, so d is last.
    EXPECT_EQ(newest(10)[5].id, "d");

    // The index as left, with one change each; every read must answer as the scan does.
    const std::string good = test_support::read_text(index_path);
    // find returns the first match; the existing note says it lies in the archive's section.
    const std::string times_key = "2025-03-01T";  // a's time, in the archive's section
    const auto time_at = good.find(times_key);
    ASSERT_NE(time_at, std::string::npos);
    struct Case {
        const char* label;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"a saved time changed in the index (its checksum no longer holds)",
         [&] {
             std::string damaged = good;
             damaged[time_at + 3] = '9';  // a: 2029, the newest if it were believed
             test_support::write_text(index_path, damaged);
         }},
        {"an index of the earlier format (no saved times)",
         [&] {
             std::string older = good;
             // The byte right after the magic is the format version; the rebuilt-index check below
             // reads it the same way.
             older[brain_store::index_magic.size()] = 2;
             test_support::write_text(index_path, older);
         }},
        {"an index of another state of the store file",
         [&] {
             // The index is restored as it was, but the store's text changes: a moves from 2025 to
             // 2024, behind c and f.
             test_support::write_text(index_path, good);
             std::string changed = test_support::read_text(store);
             const auto where = changed.find("2025-03-01T");
             changed[where + 3] = '4';  // a: 2024, now older than c and f
             test_support::write_text(store, changed);
         }},
    };
    // The expected order changes only for the third case; it also changes the store for good, and
    // it is the last case.
    std::vector<std::string> now = expected_ids;
    for (const auto& c : cases) {
        c.change();
        if (std::string_view(c.label).starts_with("an index of another")) now = {"b", "f", "c", "a"};
        EXPECT_EQ(ids(newest(4)), now) << c.label;
        // The scan left a new index, of this format, which answers the same.
        const std::string rebuilt = test_support::read_text(index_path);
        // After every case the index has been rewritten with the current format version.
        EXPECT_EQ(static_cast<int>(rebuilt.at(brain_store::index_magic.size())), static_cast<int>(brain_store::index_format_version))
            << c.label;
        EXPECT_EQ(ids(newest(4)), now) << c.label << ", by the rebuilt index";
        // The original index is put back for the next case.
        test_support::write_text(index_path, good);
    }
}

TEST_F(Memories, APushsIndexJobHoldsTheLockUntilItIsRunAndDroppedUnrunReleasesItAndLosesNothing) {
    const Json item = {{"id", "a"}, {"title", "A"}};
    const std::array<brain_store::StoreRows, 1> rows{{{"archive", std::span(&item, 1)}}};
    // The same push is checked twice: once with its index job run and once with the job dropped
    // unrun.
    for (const bool run : {true, false}) {
        std::filesystem::remove_all(brain);
        auto [pushed, index_job] = brain_store::push(rows);
        ASSERT_TRUE(pushed.has_value()) << pushed.error();
        // The push has returned, yet its lock is still in place until the index job ends.
        ASSERT_TRUE(index_job.pending());
        EXPECT_TRUE(std::filesystem::exists(brain / "canonical.lock")) << "held until the index is in place";
        if (run) {
            index_job.run();
            EXPECT_FALSE(index_job.pending());
        } else {
            // Moving the job into a local that dies at the end of this block drops it without
            // running it.
            [[maybe_unused]] const brain_store::IndexJob dropped = std::move(index_job);
        }
        EXPECT_FALSE(std::filesystem::exists(brain / "canonical.lock")) << "released, run=" << run;
        // The index exists only if the job was run.
        EXPECT_EQ(std::filesystem::exists(brain / "canonical.index"), run);
        std::vector<std::string> temporary;
        for (const auto& entry : std::filesystem::directory_iterator(brain)) {
            if (entry.path().filename().string().starts_with("canonical.index.tmp")) temporary.push_back(entry.path().filename());
        }
        EXPECT_EQ(temporary, std::vector<std::string>{}) << "an unrun job leaves no half-written index";
        // The saved rows do not depend on the index job: a scan finds the one row either way.
        const auto seen = read_all(brain_store::MemoryParts::items);
        ASSERT_EQ(seen.size(), 1u) << "the rows are saved either way";
        EXPECT_EQ(seen[0].item, R"({"id":"a","title":"A"})");
        // The next push takes the lock, so dropping the job did release it; its job is run so its
        // own lock is released too.
        auto [again, next_job] = brain_store::push(rows);
        EXPECT_TRUE(again.has_value()) << "the next writer takes the lock";
        next_job.run();
    }
}
