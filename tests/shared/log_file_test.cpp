#include "shared/log_file.hpp"

#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST(LogFile, ARotationThatFailsStopsTheLogAndSaysSoOnce) {
    test_support::TempDir dir;
    const auto path = dir / "orvane-helper/orvane-helper.log";
    constexpr std::uint64_t cap = 400;
    fs::create_directories(dir / "orvane-helper/orvane-helper.log.1/inside");
    auto log = shared::LogFile::open(path, cap);
    ASSERT_TRUE(log) << log.error();
    for (int i = 0; i < 200; ++i) (*log)->append("line " + std::to_string(i));
    const std::string text = test_support::read_text(path);
    // One notice past the cap, then nothing more: before, each failed rotation began the
    // count afresh and the file grew without bound.
    EXPECT_LE(text.size(), cap + 400);
    EXPECT_THAT(text, testing::HasSubstr("cannot be rotated"));
    EXPECT_EQ(text.find("cannot be rotated"), text.rfind("cannot be rotated")) << "said once";
    EXPECT_THAT(text, testing::EndsWith("no more lines are written to it\n"));
    EXPECT_TRUE(fs::is_directory(dir / "orvane-helper/orvane-helper.log.1/inside"));
}

TEST(LogFile, ItsFolderAndFileArePrivateAndALinkIsNeverFollowedOrChanged) {
    test_support::TempDir dir;
    const auto wide =
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const mode_t umask_before = ::umask(0);
    {
        auto log = shared::LogFile::open(dir / "made/orvane-helper.log");
        ASSERT_TRUE(log) << log.error();
        (*log)->append("hello");
    }
    EXPECT_EQ(fs::status(dir / "made").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "made/orvane-helper.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A folder of the user's own left open by an earlier version is narrowed.
    fs::create_directories(dir / "earlier");
    fs::permissions(dir / "earlier", wide);
    EXPECT_TRUE(shared::LogFile::open(dir / "earlier/orvane-helper.log"));
    EXPECT_EQ(fs::status(dir / "earlier").permissions(), fs::perms::owner_all);

    // The log's folder is a link: refused, and the folder it names keeps its mode and gets no file.
    fs::create_directories(dir / "elsewhere");
    fs::permissions(dir / "elsewhere", wide);
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
    const auto linked = shared::LogFile::open(dir / "linked/orvane-helper.log");
    ::umask(umask_before);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(),
              "open " + (dir / "linked/orvane-helper.log").string() + ": its folder is a symbolic link, which the log never follows");
    EXPECT_EQ(fs::status(dir / "elsewhere").permissions(), wide);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}
