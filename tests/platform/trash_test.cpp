#include "platform/file_calls.hpp"
#include "platform/trash.hpp"

#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

/// Points XDG_DATA_HOME at a fresh folder while the test runs.
class FreedesktopTrash : public testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
    test_support::TempDir dir;
};

}  // namespace

TEST_F(FreedesktopTrash, MovesTheItemAndRecordsWhereItCameFrom) {
    const auto item = dir / "My Notes%.txt";
    test_support::write_text(item, "keep me");
    ASSERT_TRUE(platform::move_to_trash(item, platform::Os::linux_desktop));
    EXPECT_FALSE(std::filesystem::exists(item));
    EXPECT_EQ(test_support::read_text(dir / "data/Trash/files/My Notes%.txt"), "keep me");
    const auto info = test_support::read_text(dir / "data/Trash/info/My Notes%.txt.trashinfo");
    EXPECT_THAT(info, MatchesRegex("\\[Trash Info\\]\nPath=.*/My%20Notes%25.txt\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\n"));
    EXPECT_THAT(info, HasSubstr("Path=" + dir.path().string()));
}

TEST_F(FreedesktopTrash, SameNameTwiceGetsAUniqueNameAndFoldersWork) {
    for (int i = 0; i < 3; ++i) {
        test_support::write_text(dir / "report.pdf", std::to_string(i));
        ASSERT_TRUE(platform::move_to_trash(dir / "report.pdf", platform::Os::linux_desktop));
    }
    EXPECT_EQ(test_support::read_text(dir / "data/Trash/files/report.pdf"), "0");
    EXPECT_EQ(test_support::read_text(dir / "data/Trash/files/report.2.pdf"), "1");
    EXPECT_EQ(test_support::read_text(dir / "data/Trash/files/report.3.pdf"), "2");
    EXPECT_TRUE(std::filesystem::exists(dir / "data/Trash/info/report.3.pdf.trashinfo"));

    std::filesystem::create_directories(dir / "folder/inner");
    ASSERT_TRUE(platform::move_to_trash(dir / "folder", platform::Os::linux_desktop));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data/Trash/files/folder/inner"));
}

TEST_F(FreedesktopTrash, MissingItemIsATrashFailure) {
    const auto result = platform::move_to_trash(dir / "absent", platform::Os::linux_desktop);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), testing::StartsWith("trash failed: "));
    EXPECT_FALSE(std::filesystem::exists(dir / "data/Trash/info/absent.trashinfo"));
}

TEST(FinderTrash, DrivesOsascriptWithTheEscapedPath) {
    test_support::StandInTools tools;
    tools.add("osascript", "exit 0");
    ASSERT_TRUE(platform::move_to_trash("/Users/me/Desktop/a \"b\" \\c", platform::Os::macos));
    EXPECT_THAT(
        tools.calls("osascript"),
        ElementsAre(ElementsAre("-e", R"(tell application "Finder" to delete (POSIX file "/Users/me/Desktop/a \"b\" \\c" as alias))")));
}

TEST(FinderTrash, FinderErrorOutputIsReportedUntrimmed) {
    test_support::StandInTools tools;
    tools.add("osascript", "printf 'execution error: nope (-1728)\\n' >&2; exit 1");
    const auto result = platform::move_to_trash("/x", platform::Os::macos);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Finder delete failed: execution error: nope (-1728)\n");
}

TEST(FinderTrash, MissingOsascriptIsASpawnError) {
    test_support::StandInTools tools;
    const char* saved = std::getenv("PATH");
    const std::string keep = saved ? saved : "";
    ::setenv("PATH", tools.dir().c_str(), 1);
    const auto result = platform::move_to_trash("/x", platform::Os::macos);
    ::setenv("PATH", keep.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), testing::StartsWith("osascript spawn: "));
}

TEST(RenameNoReplace, RefusesToReplaceAndMovesOtherwise) {
    test_support::TempDir dir;
    test_support::write_text(dir / "a", "a");
    test_support::write_text(dir / "b", "b");
    const auto refused = platform::rename_no_replace(dir / "a", dir / "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(test_support::read_text(dir / "b"), "b");
    ASSERT_TRUE(platform::rename_no_replace(dir / "a", dir / "c"));
    EXPECT_EQ(test_support::read_text(dir / "c"), "a");
}
