// Desktop cleanup on real files in a temporary home folder.
#include "desktop_cleanup/next_available.hpp"
#include "desktop_cleanup/run_cleanup.hpp"

#include "support/fake_home.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <set>

using desktop_cleanup::DryRun;
using desktop_cleanup::next_available;
using desktop_cleanup::run_cleanup;
using shared::Json;
using test_support::FakeHome;
using test_support::read_text;
using test_support::write_text;

namespace fs = std::filesystem;

namespace {

// Every result carries one count per category folder plus skipped. Tests copy this and change only
// the counts they expect.
const Json zero_summary{{"_Folders", 0}, {"_Images", 0}, {"_PDFs", 0}, {"_Docs", 0},
                        {"_Videos", 0},  {"_Audio", 0},  {"_Misc", 0}, {"skipped", 0}};

/// Every path under `root` with its kind and content, to show that nothing changed.
std::set<std::string> snapshot(const fs::path& root) {
    std::set<std::string> out;
    // The symlink test comes first because is_directory and is_regular_file follow links. The
    // iterator does not descend into a linked folder, so the Documents link is listed but not
    // walked.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto kind = entry.is_symlink() ? "link" : entry.is_directory() ? "dir" : "file";
        // Content is read only for regular files, so a dangling link or a folder is recorded by
        // path and kind alone.
        out.insert(fmt::format("{} {} {}", entry.path().string(), kind, entry.is_regular_file() ? read_text(entry.path()) : ""));
    }
    return out;
}

class Cleanup : public testing::Test {
protected:
    // Each test starts with an empty Desktop, since run_cleanup reports an error when Desktop is
    // missing (see CleanupHome).
    void SetUp() override { fs::create_directories(desktop); }

    /// The category of each planned item, by the item's name.
    static std::map<std::string, std::string> categories_of(const Json& result) {
        std::map<std::string, std::string> out;
        // Keyed by the file name of "from". Names on one desktop are unique, so no entry
        // overwrites another.
        for (const auto& move : result["planned"]) out[fs::path(move["from"].get<std::string>()).filename()] = move["category"];
        return out;
    }

    FakeHome home;
    // This is initialised after `home` only because it is declared after it; swapping the two
    // members would read an unset home.
    fs::path desktop = home / "Desktop";
};

}  // namespace

// Nothing here is eligible: an existing category folder, hidden entries, a file named like a
// category folder, and both a live and a dangling symlink. None of them counts as skipped either,
// so both modes give the already-clean message and change nothing.
TEST_F(Cleanup, NothingToMoveLeavesTheDesktopAlone) {
    fs::create_directories(desktop / "_Images");
    fs::create_directories(desktop / ".hidden-folder");
    write_text(desktop / "_PDFs", "a file named like a category folder");
    write_text(desktop / ".hidden.png", "x");
    fs::create_symlink(home / "Documents", desktop / "Documents link");
    fs::create_symlink("nowhere.png", desktop / "dangling.png");
    for (const auto dry_run : {DryRun::yes, DryRun::no}) {
        const auto before = snapshot(home.path());
        EXPECT_EQ(run_cleanup(dry_run).value(), (Json{{"ok", true},
                                                      {"dryRun", dry_run == DryRun::yes},
                                                      {"message", "Desktop is already clean — nothing to organize."},
                                                      {"summary", zero_summary},
                                                      {"planned", Json::array()}}));
        EXPECT_EQ(snapshot(home.path()), before);
    }
}

// "Notes" has no dot and "trailing." has an empty extension, so both are skipped and give a count
// of 2. Skipped files still make the message "Organized 0 items." rather than the already-clean
// one, and no _Misc folder is made.
TEST_F(Cleanup, FilesWithoutExtensionStayAndAreCountedAsSkipped) {
    write_text(desktop / "Notes", "n");
    write_text(desktop / "trailing.", "t");
    auto summary = zero_summary;
    summary["skipped"] = 2;
    EXPECT_EQ(run_cleanup(DryRun::no).value(),
              (Json{{"ok", true}, {"dryRun", false}, {"message", "Organized 0 items."}, {"summary", summary}, {"planned", Json::array()}}));
    EXPECT_EQ(read_text(desktop / "Notes"), "n");
    EXPECT_EQ(read_text(desktop / "trailing."), "t");
    EXPECT_FALSE(fs::exists(desktop / "_Misc"));
}

// 8 files and 2 folders make 10 entries. "Notes" is skipped, which leaves 9 planned. Extensions
// match regardless of case (PNG, Jpeg, FLAC). "Tool.app" is a folder, so it goes to _Folders
// despite its extension.
TEST_F(Cleanup, DryRunPlansFoldersFirstAndTouchesNothing) {
    for (const char* file : {"a.PNG", "b.pdf", "c.zip", "d.Jpeg", "song.FLAC", "clip.mov", "sheet.numbers", "Notes"})
        write_text(desktop / file, file);
    fs::create_directories(desktop / "Work/inner");
    fs::create_directories(desktop / "Tool.app/Contents");
    const auto before = snapshot(home.path());
    const auto result = run_cleanup(DryRun::yes).value();
    EXPECT_EQ(snapshot(home.path()), before);

    EXPECT_EQ(result["dryRun"], true);
    EXPECT_EQ(result["message"], "Preview: would organize 9 items.");
    EXPECT_EQ(
        result["summary"],
        (Json{{"_Folders", 2}, {"_Images", 2}, {"_PDFs", 1}, {"_Docs", 1}, {"_Videos", 1}, {"_Audio", 1}, {"_Misc", 1}, {"skipped", 1}}));
    ASSERT_EQ(result["planned"].size(), 9u);
    // Folders are planned before files, so the first two moves are the two folders.
    EXPECT_EQ(result["planned"][0]["category"], "_Folders");
    EXPECT_EQ(result["planned"][1]["category"], "_Folders");
    EXPECT_EQ(categories_of(result), (std::map<std::string, std::string>{{"Work", "_Folders"},
                                                                         {"Tool.app", "_Folders"},
                                                                         {"a.PNG", "_Images"},
                                                                         {"d.Jpeg", "_Images"},
                                                                         {"b.pdf", "_PDFs"},
                                                                         {"c.zip", "_Misc"},
                                                                         {"song.FLAC", "_Audio"},
                                                                         {"clip.mov", "_Videos"},
                                                                         {"sheet.numbers", "_Docs"}}));
    // When no destination name is taken, every move goes from directly on the desktop to
    // desktop/category/same name.
    for (const auto& move : result["planned"]) {
        const fs::path from = move["from"].get<std::string>();
        EXPECT_EQ(from.parent_path(), desktop);
        EXPECT_EQ(fs::path(move["to"].get<std::string>()), desktop / move["category"].get<std::string>() / from.filename());
    }
}

// 3 files and the Work folder give 4 items. The real run must plan exactly what the preview
// showed. Work moves with its contents, and _Docs is never created because nothing was planned for
// it.
TEST_F(Cleanup, RealRunMovesWhatTheDryRunPlanned) {
    for (const char* file : {"a.PNG", "b.pdf", "c.zip"}) write_text(desktop / file, file);
    write_text(desktop / "Work/inner/kept.txt", "kept");
    const auto preview = run_cleanup(DryRun::yes).value();
    const auto result = run_cleanup(DryRun::no).value();
    EXPECT_EQ(result["dryRun"], false);
    EXPECT_EQ(result["message"], "Organized 4 items.");
    EXPECT_EQ(result["planned"], preview["planned"]);
    EXPECT_EQ(result["summary"], preview["summary"]);
    EXPECT_EQ(read_text(desktop / "_Images/a.PNG"), "a.PNG");
    EXPECT_EQ(read_text(desktop / "_PDFs/b.pdf"), "b.pdf");
    EXPECT_EQ(read_text(desktop / "_Misc/c.zip"), "c.zip");
    EXPECT_EQ(read_text(desktop / "_Folders/Work/inner/kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(desktop / "_Docs"));

    // A second run finds only the category folders.
    EXPECT_EQ(run_cleanup(DryRun::no).value()["message"], "Desktop is already clean — nothing to organize.");
}

// shot.png and shot (1).png are taken, so the new file gets (2). The number goes before the last
// extension only, giving "archive.tar (1).gz". A folder name gets the number at its end.
TEST_F(Cleanup, TakenNamesAreNumberedAndNothingIsReplaced) {
    write_text(desktop / "_Images/shot.png", "old 0");
    write_text(desktop / "_Images/shot (1).png", "old 1");
    write_text(desktop / "shot.png", "new");
    write_text(desktop / "_Misc/archive.tar.gz", "old");
    write_text(desktop / "archive.tar.gz", "new");
    fs::create_directories(desktop / "_Folders/Projects");
    write_text(desktop / "Projects/file.md", "new");
    // A dangling link counts as taken: the rename must not replace it.
    fs::create_directories(desktop / "_PDFs");
    // A dangling link counts as taken, so paper.pdf becomes paper (1).pdf and the link survives.
    fs::create_symlink("nowhere", desktop / "_PDFs/paper.pdf");
    write_text(desktop / "paper.pdf", "new");

    const auto preview = run_cleanup(DryRun::yes).value();
    const auto result = run_cleanup(DryRun::no).value();
    EXPECT_EQ(result["planned"], preview["planned"]);
    std::map<std::string, std::string> destinations;
    for (const auto& move : result["planned"]) destinations[fs::path(move["from"].get<std::string>()).filename()] = move["to"];
    EXPECT_EQ(destinations, (std::map<std::string, std::string>{{"shot.png", (desktop / "_Images/shot (2).png").string()},
                                                                {"archive.tar.gz", (desktop / "_Misc/archive.tar (1).gz").string()},
                                                                {"Projects", (desktop / "_Folders/Projects (1)").string()},
                                                                {"paper.pdf", (desktop / "_PDFs/paper (1).pdf").string()}}));
    EXPECT_EQ(read_text(desktop / "_Images/shot.png"), "old 0");
    EXPECT_EQ(read_text(desktop / "_Images/shot (1).png"), "old 1");
    EXPECT_EQ(read_text(desktop / "_Images/shot (2).png"), "new");
    EXPECT_EQ(read_text(desktop / "_Misc/archive.tar.gz"), "old");
    EXPECT_EQ(read_text(desktop / "_Folders/Projects (1)/file.md"), "new");
    EXPECT_TRUE(fs::is_symlink(desktop / "_PDFs/paper.pdf"));
    EXPECT_EQ(read_text(desktop / "_PDFs/paper (1).pdf"), "new");
}

// A free name is returned unchanged, a leading-dot name included. "trailing." is taken after the
// next step, and its number goes before the final dot.
TEST(NextAvailable, FailsWhenEveryNumberedNameIsTaken) {
    test_support::TempDir dir;
    EXPECT_EQ(next_available(dir.path(), "x.txt").value(), dir / "x.txt");
    EXPECT_EQ(next_available(dir.path(), ".profile").value(), dir / ".profile");
    write_text(dir / "x.txt", "");
    write_text(dir / "trailing.", "");
    EXPECT_EQ(next_available(dir.path(), "trailing.").value(), dir / "trailing (1).");
    // This creates x (1) through x (max_numbered_names − 1), so the only free name left is the
    // last number, 9999 as the next check shows. Taking that one too makes the call fail.
    for (int i = 1; i < desktop_cleanup::max_numbered_names; ++i) {
        ::close(::open((dir / fmt::format("x ({}).txt", i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
    EXPECT_EQ(next_available(dir.path(), "x.txt").value(), dir / "x (9999).txt");
    write_text(dir / "x (9999).txt", "");
    const auto full = next_available(dir.path(), "x.txt");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text, fmt::format("no free name for x.txt in {}: all 9999 numbered names are taken", dir.path().string()));
}

// _PDFs holds x.pdf and x (1) through x (9999), so no name is free. Preview and real run both fail
// with the same error, and the desktop file is not lost.
TEST_F(Cleanup, ACategoryWithNoFreeNameStopsTheCleanupWithoutLosingAnything) {
    fs::create_directories(desktop / "_PDFs");
    write_text(desktop / "_PDFs/x.pdf", "");
    for (int i = 1; i <= desktop_cleanup::max_numbered_names; ++i) {
        ::close(::open((desktop / fmt::format("_PDFs/x ({}).pdf", i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
    write_text(desktop / "x.pdf", "keep");
    for (const auto dry_run : {DryRun::yes, DryRun::no}) {
        const auto result = run_cleanup(dry_run);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  fmt::format("no free name for x.pdf in {}: all 9999 numbered names are taken", (desktop / "_PDFs").string()));
    }
    EXPECT_EQ(read_text(desktop / "x.pdf"), "keep");
}

// The long name cannot be numbered, so only it is skipped. a.txt still reaches _Docs and Work
// still reaches _Folders, which gives 2 planned moves in preview and run alike.
TEST_F(Cleanup, ANameWithNoRoomForANumberIsSkippedAndTheCleanupGoesOn) {
    // 253 bytes: taken in _Docs already, and "(1)" would make it 257, over the 255-byte limit.
    const std::string long_name = std::string(249, 'n') + ".txt";
    write_text(desktop / "_Docs" / long_name, "already there");
    write_text(desktop / long_name, "stays");
    write_text(desktop / "a.txt", "a");
    fs::create_directories(desktop / "Work");
    const auto preview = run_cleanup(DryRun::yes).value();
    const auto done = run_cleanup(DryRun::no).value();
    for (const auto& result : {preview, done}) {
        EXPECT_EQ(result["summary"]["skipped"], 1) << result;
        EXPECT_EQ(result["summary"]["_Docs"], 1) << result;
        EXPECT_EQ(result["summary"]["_Folders"], 1) << result;
        EXPECT_EQ(result["planned"].size(), 2u) << result;
    }
    EXPECT_EQ(preview["planned"], done["planned"]);
    EXPECT_EQ(done["message"], "Organized 2 items.");
    EXPECT_EQ(read_text(desktop / long_name), "stays");
    EXPECT_EQ(read_text(desktop / "_Docs" / long_name), "already there");
    EXPECT_EQ(read_text(desktop / "_Docs/a.txt"), "a");
    EXPECT_TRUE(fs::is_directory(desktop / "_Folders/Work"));
}

TEST_F(Cleanup, NamesThatAreNotUtf8AreMovedUnderTheirOwnBytes) {
    // Byte 0xE9 alone is not valid UTF-8. The file moves under its raw bytes, but the JSON report
    // shows U+FFFD (EF BF BD) in its place.
    const std::string name = "caf\xE9.txt";
    write_text(desktop / name, "bytes");
    const auto result = run_cleanup(DryRun::no).value();
    EXPECT_EQ(read_text(desktop / "_Docs" / name), "bytes");
    ASSERT_EQ(result["planned"].size(), 1u);
    EXPECT_EQ(result["planned"][0]["from"], (desktop / "caf\xEF\xBF\xBD.txt").string());
    EXPECT_EQ(result["planned"][0]["to"], (desktop / "_Docs/caf\xEF\xBF\xBD.txt").string());
}

// A bound Unix socket is neither a folder nor a regular file, so it stays and is not counted among
// the organized items.
TEST_F(Cleanup, OnlyFoldersAndRegularFilesMove) {
    const auto socket_path = desktop / "ipc.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy is bounded by sun_path's size, so a temporary path too long for it would be cut
    // short and the bind check below would fail.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    write_text(desktop / "a.txt", "a");
    const auto result = run_cleanup(DryRun::no).value();
    EXPECT_EQ(result["message"], "Organized 1 items.");
    EXPECT_TRUE(fs::is_socket(socket_path));
}

// Folders are moved first, so Work is already in _Folders when creating _Docs fails on the file in
// the way. The run then stops: notes.txt stays, and the error names only the category.
TEST_F(Cleanup, FailuresStopAtOnceAndKeepWhatWasMoved) {
    // A file where a category folder belongs cannot be made into the folder.
    write_text(desktop / "_Docs", "in the way");
    write_text(desktop / "notes.txt", "n");
    fs::create_directories(desktop / "Work");
    const auto result = run_cleanup(DryRun::no);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "mkdir _Docs: Not a directory");
    EXPECT_TRUE(fs::is_directory(desktop / "_Folders/Work"));
    EXPECT_EQ(read_text(desktop / "notes.txt"), "n");
    EXPECT_EQ(read_text(desktop / "_Docs"), "in the way");
}

TEST(CleanupHome, MissingHomeOrDesktopIsAnError) {
    {
        // std::nullopt removes HOME only within this block, and run_cleanup reports that before
        // looking for a desktop.
        test_support::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(run_cleanup(DryRun::yes).error(), "HOME environment variable not set");
    }
    FakeHome home;
    // The home exists with no Desktop in it. A file named Desktop gives the same error, in a real
    // run as well.
    EXPECT_EQ(run_cleanup(DryRun::yes).error(), "not a directory: " + (home / "Desktop").string());
    write_text(home / "Desktop", "a file");
    EXPECT_EQ(run_cleanup(DryRun::no).error(), "not a directory: " + (home / "Desktop").string());
}
