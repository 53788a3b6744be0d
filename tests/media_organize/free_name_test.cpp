// Free target names, checked against a real folder.
#include "media_organize/free_name.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using media_organize::FreeNameSearch;

namespace {

void touch(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
}

}  // namespace

TEST(FreeNameSearch, NumbersFromTwoThenTheProcessIdThenNothing) {
    test_support::TempDir dir;
    FreeNameSearch fresh(dir / "Song.mp3");
    EXPECT_EQ(fresh.next(), dir / "Song.mp3");

    touch(dir / "Song.mp3");
    for (int j = 2; j <= 9998; ++j) {
        if (j != 5) touch(dir / ("Song (" + std::to_string(j) + ").mp3"));
    }
    FreeNameSearch search(dir / "Song.mp3");
    EXPECT_EQ(search.next(), dir / "Song (5).mp3");
    // The caller found (5) taken after all: the search goes on past it.
    touch(dir / "Song (5).mp3");
    EXPECT_EQ(search.next(), dir / ("Song (" + std::to_string(::getpid()) + ").mp3"));
    EXPECT_EQ(search.next(), std::nullopt);

    // Without an extension, and without a folder: the current one.
    touch(dir / "Name");
    EXPECT_EQ(FreeNameSearch(dir / "Name").next(), dir / "Name (2)");
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(FreeNameSearch("Name").next(), std::filesystem::path("./Name (2)"));
    std::filesystem::current_path(saved);
}
