// The five file actions on real files in a temporary home folder.
#include "file_ops/file_entry.hpp"
#include "file_ops/file_ops.hpp"

#include "support/fake_home.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using shared::Json;
using test_support::FakeHome;
using test_support::read_text;
using test_support::write_text;
using testing::ElementsAre;

namespace fs = std::filesystem;

namespace {

class FileOps : public testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"Desktop", "Documents", "Downloads"}) fs::create_directories(home / dir);
    }

    /// The error text of an action that must fail.
    static std::string error_of(const std::expected<Json, std::string>& result) {
        EXPECT_FALSE(result) << result->dump();
        return result ? std::string() : result.error();
    }

    [[nodiscard]] std::string at(std::string_view rest) const { return (home / rest).string(); }

    FakeHome home;
    test_support::ScopedEnv trash_home{"XDG_DATA_HOME", (home / ".local/share").string()};
};

std::vector<std::string> names_of(const Json& listing) {
    std::vector<std::string> names;
    for (const auto& entry : listing["entries"]) names.push_back(entry["name"].get<std::string>());
    return names;
}

void set_mtime(const fs::path& path, std::int64_t seconds, long nanos) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

TEST_F(FileOps, ListPutsFoldersFirstThenNamesInLowerCaseOrder) {
    for (const char* file : {"b.txt", "A.txt", ".DS_Store", "Émile.txt", "eve.txt", "ab", "abc"})
        write_text(home / "Documents" / file, "12345");
    for (const char* dir : {"z", "B"}) fs::create_directory(home / "Documents" / dir);
    const auto listing = file_ops::list("~/Documents").value();
    EXPECT_EQ(listing["path"], at("Documents"));
    EXPECT_EQ(listing["count"], 9);
    // Lower-cased "émile" begins with the bytes C3 A9 and so sorts after every ASCII name.
    EXPECT_THAT(names_of(listing), ElementsAre("B", "z", ".DS_Store", "A.txt", "ab", "abc", "b.txt", "eve.txt", "Émile.txt"));
    const auto& ds_store = listing["entries"][2];
    EXPECT_EQ(ds_store, (Json{{"name", ".DS_Store"}, {"type", "file"}, {"size", 5}, {"hidden", true}, {"modified", ds_store["modified"]}}));
    EXPECT_TRUE(ds_store["modified"].is_string());
    EXPECT_EQ(listing["entries"][0]["type"], "dir");
    EXPECT_EQ(listing["entries"][3]["hidden"], false);
}

TEST_F(FileOps, LinksAreListedAsLinksAndDescribedByWhatTheyPointTo) {
    write_text(home / "Documents/target.txt", std::string(1000, 'x'));
    fs::create_symlink("target.txt", home / "Documents/link");
    const auto listing = file_ops::list("~/Documents").value();
    ASSERT_EQ(listing["count"], 2);
    EXPECT_EQ(listing["entries"][0]["name"], "link");
    EXPECT_EQ(listing["entries"][0]["type"], "symlink");
    EXPECT_EQ(listing["entries"][0]["size"], std::string("target.txt").size());

    const auto info = file_ops::info("~/Documents/link").value();
    EXPECT_EQ(info["path"], at("Documents/target.txt"));
    EXPECT_EQ(info["name"], "target.txt");
    EXPECT_EQ(info["type"], "file");
    EXPECT_EQ(info["size"], 1000);

    const auto folder = file_ops::info("~/Desktop").value();
    struct stat status {};
    ASSERT_EQ(::stat((home / "Desktop").c_str(), &status), 0);
    EXPECT_EQ(folder, (Json{{"path", at("Desktop")},
                            {"name", "Desktop"},
                            {"type", "dir"},
                            {"size", status.st_size},
                            {"hidden", false},
                            {"modified", folder["modified"]}}));
}

TEST_F(FileOps, ModificationTimesUseTheFewestExactFractionDigits) {
    const struct {
        std::int64_t seconds;
        long nanos;
        Json expected;
    } cases[] = {
        {1'700'000'000, 0, "2023-11-14T22:13:20+00:00"},
        {1'700'000'000, 500'000'000, "2023-11-14T22:13:20.500+00:00"},
        {1'700'000'000, 123'456'000, "2023-11-14T22:13:20.123456+00:00"},
        {1'700'000'000, 123'456'789, "2023-11-14T22:13:20.123456789+00:00"},
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {-1, 0, nullptr},
    };
    for (const auto& c : cases) {
        set_mtime(home / "Documents", c.seconds, c.nanos);
        EXPECT_EQ(file_ops::info("~/Documents").value()["modified"], c.expected) << c.seconds;
    }
    // Past the year 9999 the format has no way to write the time.
    EXPECT_EQ(file_ops::modified_text({253'402'300'799, 0}), "9999-12-31T23:59:59+00:00");
    EXPECT_EQ(file_ops::modified_text({253'402'300'800, 0}), "");
}

TEST_F(FileOps, ListOfSomethingElseThanAFolderFails) {
    write_text(home / "Documents/file.txt", "x");
    EXPECT_EQ(error_of(file_ops::list("~/Documents/file.txt")), "not a directory: " + at("Documents/file.txt"));
}

TEST_F(FileOps, MkdirCreatesOneNewLevelAndNeverReusesAName) {
    EXPECT_EQ(file_ops::mkdir("~/Documents/Projects").value(), (Json{{"ok", true}, {"created", at("Documents/Projects")}}));
    EXPECT_TRUE(fs::is_directory(home / "Documents/Projects"));
    EXPECT_EQ(error_of(file_ops::mkdir("~/Documents/Projects")), "path already exists: " + at("Documents/Projects"));
    EXPECT_EQ(error_of(file_ops::mkdir("~/Documents/a/b")), "canonicalize parent " + at("Documents/a") + ": No such file or directory");
    EXPECT_FALSE(fs::exists(home / "Documents/a"));
    // A dangling link pointing out of the roots is something: no folder appears at its target.
    fs::create_symlink(home.outside("planted"), home / "Documents/trap");
    EXPECT_EQ(error_of(file_ops::mkdir("~/Documents/trap")), "path already exists: " + at("Documents/trap"));
    EXPECT_FALSE(fs::exists(home.outside("planted")));
    write_text(home / "Documents/file.txt", "x");
    EXPECT_EQ(error_of(file_ops::mkdir("~/Documents/file.txt/inner")), "create_dir_all: Not a directory");
}

TEST_F(FileOps, MoveRenamesBetweenRootsAndNeverReplaces) {
    write_text(home / "Downloads/report.pdf", "report");
    EXPECT_EQ(file_ops::move("~/Downloads/report.pdf", "~/Documents/report.pdf").value(),
              (Json{{"ok", true}, {"from", at("Downloads/report.pdf")}, {"to", at("Documents/report.pdf")}}));
    EXPECT_EQ(read_text(home / "Documents/report.pdf"), "report");
    EXPECT_FALSE(fs::exists(home / "Downloads/report.pdf"));

    write_text(home / "Documents/other.pdf", "other");
    EXPECT_EQ(error_of(file_ops::move("~/Documents/other.pdf", "~/Documents/report.pdf")),
              "destination already exists: " + at("Documents/report.pdf"));
    EXPECT_EQ(read_text(home / "Documents/report.pdf"), "report");
    EXPECT_EQ(read_text(home / "Documents/other.pdf"), "other");

    // A dangling link at the destination looks free but is not replaced (the rename refuses).
    fs::create_symlink(home.outside("planted"), home / "Documents/trap");
    EXPECT_EQ(error_of(file_ops::move("~/Documents/other.pdf", "~/Documents/trap")), "rename: File exists");
    EXPECT_TRUE(fs::is_symlink(home / "Documents/trap"));
    EXPECT_EQ(read_text(home / "Documents/other.pdf"), "other");

    fs::create_directories(home / "Documents/folder");
    EXPECT_EQ(error_of(file_ops::move("~/Documents/folder", "~/Documents/folder/inside")), "rename: Invalid argument");
    EXPECT_THAT(error_of(file_ops::move("~/Documents/other.pdf", "~/.bashrc")),
                testing::StartsWith("path is outside the allowed user-data roots"));
    EXPECT_THAT(error_of(file_ops::move("~/.bashrc", "~/Documents/x")), testing::StartsWith("path does not exist"));
}

TEST_F(FileOps, DeleteMovesTheItemToTheTrash) {
    write_text(home / "Desktop/old \"notes\" \\ draft.txt", "old");
    EXPECT_EQ(file_ops::trash("~/Desktop/old \"notes\" \\ draft.txt").value(),
              (Json{{"ok", true}, {"trashed", at("Desktop/old \"notes\" \\ draft.txt")}}));
    EXPECT_FALSE(fs::exists(home / "Desktop/old \"notes\" \\ draft.txt"));
    EXPECT_EQ(read_text(home / ".local/share/Trash/files/old \"notes\" \\ draft.txt"), "old");

    // Deleting a link inside the roots trashes the link, never a file outside that it names.
    write_text(home / ".ssh/id", "secret");
    fs::create_symlink(home / ".ssh/id", home / "Desktop/key");
    EXPECT_EQ(file_ops::trash("~/Desktop/key").value(), (Json{{"ok", true}, {"trashed", at("Desktop/key")}}));
    EXPECT_TRUE(fs::is_symlink(home / ".local/share/Trash/files/key"));
    EXPECT_EQ(read_text(home / ".ssh/id"), "secret");
    // A link's folder is confined as any path is.
    fs::create_symlink(home / ".ssh/id", home / ".ssh/link");
    fs::create_symlink(home / ".ssh", home / "Desktop/ssh");
    EXPECT_THAT(error_of(file_ops::trash("~/Desktop/ssh/link")), testing::StartsWith("path is outside the allowed user-data roots"));
    EXPECT_TRUE(fs::is_symlink(home / ".ssh/link"));
}

TEST_F(FileOps, PathTextErrorsComeBeforeAnyFileIsTouched) {
    EXPECT_EQ(error_of(file_ops::list("")), "path is empty");
    EXPECT_EQ(error_of(file_ops::trash(std::string("~/Desktop\0", 10))), "path contains a NUL character");
}
