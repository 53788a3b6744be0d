// Duplicate detection on real files: grouping by content, the keeper rule, the size bounds.
#include "media_organize/duplicates.hpp"
#include "media_organize/sha256_file.hpp"

#include "shared/process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace media_organize;
using test_support::TempDir;
using test_support::write_text;
using testing::ElementsAre;

namespace {

/// Candidates built from files written into a temporary folder, in the order added.
class Tree {
public:
    void add(const std::string& name, const std::string& bytes) {
        write_text(dir_ / name, bytes);
        add_existing(name, bytes.size());
    }
    void add_existing(const std::string& name, std::uint64_t size) {
        candidates_.push_back({candidates_.size(), size, dir_ / name, name, file_key_at(dir_ / name)});
    }
    /// Groups as lists of names, keeper first.
    std::vector<std::vector<std::string>> groups(unsigned threads = 0) const {
        std::vector<std::vector<std::string>> out;
        for (const auto& group : find_duplicates(candidates_, {.threads = threads})) {
            auto& names = out.emplace_back();
            for (const auto index : group.members) names.push_back(candidates_[index].name);
        }
        return out;
    }
    [[nodiscard]] std::filesystem::path path(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
    std::vector<DupCandidate> candidates_;
};

std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 16);
    }
    return bytes;
}

}  // namespace

TEST(Duplicates, KeeperIsTheUnmarkedThenShortestNameThenScanOrder) {
    Tree tree;
    tree.add("Song (1).mp3", "same one");
    tree.add("Song.mp3", "same one");
    tree.add("Song.mp3x", "other 12");  // same size, other bytes
    tree.add("Song.mp4", "same two");
    tree.add("A.mp3", "same two");
    tree.add("Song copy 2.mp3", "same three");
    tree.add("Song copy.mp3", "same three");
    tree.add("B.mp3", "same four");
    tree.add("C.mp3", "same four");
    EXPECT_THAT(tree.groups(), ElementsAre(ElementsAre("Song.mp3", "Song (1).mp3"), ElementsAre("A.mp3", "Song.mp4"),
                                           ElementsAre("Song copy.mp3", "Song copy 2.mp3"), ElementsAre("B.mp3", "C.mp3")));
}

TEST(Duplicates, EdgesThatMatchDoNotMakeADuplicateAndEdgesThatDifferDoNotHideOne) {
    // Large enough for the edge check: the same first and last blocks, a different middle.
    std::string base = pattern(200'000, 1);
    std::string middle = base;
    middle[100'000] ^= 1;
    std::string head = base;
    head[0] ^= 1;
    std::string tail = base;
    tail.back() ^= 1;
    Tree tree;
    tree.add("a.wav", base);
    tree.add("middle.wav", middle);
    tree.add("head.wav", head);
    tree.add("tail.wav", tail);
    tree.add("b.wav", base);
    tree.add("middle2.wav", middle);
    EXPECT_THAT(tree.groups(), ElementsAre(ElementsAre("a.wav", "b.wav"), ElementsAre("middle.wav", "middle2.wav")));
}

TEST(Duplicates, SameResultOnOneThreadAndMany) {
    Tree tree;
    for (unsigned i = 0; i < 60; ++i) {
        // Sizes below and above the edge-check threshold, some groups, some lone files.
        const std::size_t size = (i % 3 == 0) ? 5'000 : 70'000;
        tree.add("f" + std::to_string(i) + ".mp3", pattern(size, i % 7 == 0 ? 100 : i % 11));
    }
    const auto one = tree.groups(1);
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(tree.groups(4), one);
}

TEST(Duplicates, EmptyUnreadableAndOversizedFilesAreNeverDuplicates) {
    Tree tree;
    tree.add("empty1.mp3", "");
    tree.add("empty2.mp3", "");
    tree.add_existing("vanished1.mp3", 9);
    tree.add_existing("vanished2.mp3", 9);
    // Sparse files: the largest size that is still hashed, and one byte more.
    for (const auto& [name, size] : {std::pair{"max1.wav", max_hashed_size}, std::pair{"max2.wav", max_hashed_size},
                                     std::pair{"over1.wav", max_hashed_size + 1}, std::pair{"over2.wav", max_hashed_size + 1}}) {
        write_text(tree.path(name), "");
        ASSERT_EQ(::truncate(tree.path(name).c_str(), static_cast<off_t>(size)), 0);
        tree.add_existing(name, size);
    }
    EXPECT_THAT(tree.groups(), ElementsAre(ElementsAre("max1.wav", "max2.wav")));
}

TEST(Sha256File, MatchesSha256sumAcrossBlockBoundaries) {
    TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{3}, hash_block_size, hash_block_size * 3 + 17}) {
        const auto path = dir / ("f" + std::to_string(size));
        write_text(path, pattern(size, 9));
        const auto run = shared::run_process({"sha256sum", path.string()});
        ASSERT_TRUE(run && run->succeeded());
        const auto digest = sha256_file(path);
        ASSERT_TRUE(digest);
        EXPECT_EQ(to_hex(*digest), run->out.substr(0, 64)) << size;
    }
    EXPECT_FALSE(sha256_file(dir / "absent"));
}
