// The walk of a tree large enough for its metadata to be read on helper threads: the same
// files, in the same order, with each file's own metadata, as a plain one-thread walk finds.
#include "media_organize/walk.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace media_organize;
using test_support::TempDir;

namespace {

namespace fs = std::filesystem;

/// What the walk must find: depth first in the order each folder lists, hidden names skipped,
/// only names with a media extension, a file's metadata by `stat`.
void reference_walk(const fs::path& dir, std::vector<std::pair<std::string, FileKey>>& out) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.')) continue;
        if (entry.is_directory() && !entry.is_symlink()) {
            reference_walk(entry.path(), out);
        } else if (entry.is_regular_file() && !entry.is_symlink() && (name.ends_with(".mp3") || name.ends_with(".FLAC"))) {
            struct stat info {};
            ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
            out.emplace_back(entry.path().string(), file_key_of(info));
        }
    }
}

}  // namespace

TEST(Walk, ALargeTreeIsFoundInListingOrderWithEachFilesOwnMetadata) {
    TempDir dir;
    // 40 folders of 30 files each, some nested, with files that are no media and hidden ones.
    for (int f = 0; f < 40; ++f) {
        const fs::path folder = dir / (f % 4 == 0 ? "deep/er/f" + std::to_string(f) : "f" + std::to_string(f));
        for (int n = 0; n < 30; ++n)
            test_support::write_text(folder / ("track " + std::to_string(n) + ".mp3"), std::string(static_cast<std::size_t>(n * f), 'x'));
        test_support::write_text(folder / "intro.FLAC", "j");
        test_support::write_text(folder / "notes.txt", "n");
        test_support::write_text(folder / ".hidden.mp3", "h");
    }
    std::vector<std::pair<std::string, FileKey>> expected;
    reference_walk(dir.path(), expected);
    ASSERT_EQ(expected.size(), 40u * 31u);

    const auto found = walk_media(dir.path(), 50'000);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].real_path, expected[i].first);
        EXPECT_EQ(found[i].path, expected[i].first);
        ASSERT_TRUE(found[i].facts.has_value()) << found[i].path;
        EXPECT_EQ(found[i].facts->key, expected[i].second) << found[i].path;
        EXPECT_EQ(found[i].facts->size, expected[i].second.size);
    }

    // A limit keeps the first files in the same order.
    const auto first = walk_media(dir.path(), 700);
    ASSERT_EQ(first.size(), 700u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].real_path, expected[i].first);
        ASSERT_TRUE(first[i].facts.has_value());
        EXPECT_EQ(first[i].facts->key, expected[i].second);
    }
}
