#include "shared/log_file.hpp"

#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(LogFile, AppendsStampedLinesAndKeepsOneOldFileWithinTheCap) {
    test_support::TempDir dir;
    const auto path = dir / "state/orvane-helper/orvane-helper.log";
    constexpr std::uint64_t cap = 400;
    {
        auto log = shared::LogFile::open(path, cap);
        ASSERT_TRUE(log) << log.error();
        for (int i = 0; i < 40; ++i) (*log)->append("line " + std::to_string(i) + (i == 39 ? "\nwith a break" : ""));
    }
    EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_LE(fs::file_size(path), cap);
    auto old = path;
    old += ".1";
    EXPECT_LE(fs::file_size(old), cap);
    EXPECT_FALSE(fs::exists(dir / "state/orvane-helper/orvane-helper.log.2"));
    const auto text = test_support::read_text(path);
    const auto last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_THAT(last, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z line 39 with a break\n"));

    // Reopened, it goes on where it was.
    auto log = shared::LogFile::open(path, cap);
    ASSERT_TRUE(log);
    (*log)->append("again");
    EXPECT_THAT(test_support::read_text(path), testing::EndsWith(" again\n"));
}

TEST(LogFile, AFolderInTheWayIsAnErrorNamingThePath) {
    test_support::TempDir dir;
    test_support::write_text(dir / "state", "a file");
    const auto log = shared::LogFile::open(dir / "state/orvane-helper.log");
    ASSERT_FALSE(log);
    EXPECT_THAT(log.error(), testing::StartsWith("open " + (dir / "state/orvane-helper.log").string() + ": "));
}
