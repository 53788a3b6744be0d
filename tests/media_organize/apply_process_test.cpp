// Apply plans and undo through the real binary, on real folders (and a tmpfs for moves
// between volumes).
#include "media_fixtures.hpp"

#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using media_test::Bridge;
using media_test::Json;
using test_support::read_text;
using test_support::write_text;
using testing::StartsWith;

namespace {

Json op(std::string_view from, std::string_view to, std::string_view action = "") {
    Json o = {{"from", from}, {"to", to}};
    if (!action.empty()) o["action"] = action;
    return o;
}

Json apply(const Bridge& bridge, const Json& plan) {
    EXPECT_EQ(bridge.result("mediaApply", plan), Json({{"started", true}}));
    return bridge.result("mediaApplyResult");
}

/// The undo log's entries without the identities of the files they name (which differ from
/// run to run); every move and copy entry must have one.
Json undo_log(const Bridge& bridge) {
    Json log = Json::parse(read_text(bridge.tmp() / "orvane-mediaapply-undo.json"));
    for (auto& entry : log) {
        if (entry["action"] != "trash") {
            EXPECT_TRUE(entry.contains("file")) << entry;
        }
        entry.erase("file");
    }
    return log;
}

/// A folder on the tmpfs at /dev/shm, removed at the end, for moves between volumes.
class ShmDir {
public:
    ShmDir() {
        std::string pattern = "/dev/shm/orvane-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ShmDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] bool usable() const { return !path_.empty(); }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Makes a folder immutable (no entry may be added, removed or renamed, even by root) while
/// the object lives.
class ImmutableFolder {
public:
    explicit ImmutableFolder(std::filesystem::path path) : path_(std::move(path)) { set(true); }
    ~ImmutableFolder() { set(false); }
    [[nodiscard]] bool active() const { return active_; }

private:
    void set(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            active_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on;
        }
        ::close(fd);
    }
    std::filesystem::path path_;
    bool active_ = false;
};

}  // namespace

TEST(ApplyPlan, ChecksBeforeAnythingHappens) {
    Bridge bridge;
    write_text(bridge.tmp() / "orvane-mediaapply-result.json", R"({"total":1})");
    for (const Json& args : {Json(nullptr), Json::object(), Json({{"ops", "x"}}), Json({{"ops", Json::array()}})}) {
        EXPECT_EQ(bridge.error("mediaApply", args), "mediaApply failed: no operations to apply") << args;
    }
    const auto src = bridge.dir() / "a.mp3";
    write_text(src, "a");
    for (const Json& root : {Json(nullptr), Json(""), Json(5)}) {
        Json plan = {{"ops", {op(src.string(), "a.mp3", "move")}}};
        if (!root.is_null()) plan["libraryRoot"] = root;
        EXPECT_EQ(bridge.error("mediaApply", plan), "mediaApply failed: missing library root") << plan;
    }
    EXPECT_EQ(bridge.error("mediaApply", {{"ops", {op(src.string(), "", "trash"), Json(3)}}}),
              "mediaApply failed: missing library root");  // a non-object is no trash operation
    EXPECT_TRUE(std::filesystem::exists(src));
    EXPECT_EQ(read_text(bridge.tmp() / "orvane-mediaapply-result.json"), R"({"total":1})");
    EXPECT_FALSE(std::filesystem::exists(bridge.tmp() / "orvane-mediaapply.json"));
}

TEST(ApplyPlan, TrashOnlyPlansNeedNoRootAndUndoSkipsThem) {
    Bridge bridge;
    std::vector<std::string> paths;
    Json ops = Json::array();
    for (const char* name : {"t1.mp3", "t2.mp3", "t3.mp3"}) {
        paths.push_back((bridge.dir() / name).string());
        write_text(paths.back(), name);
        ops.push_back(op(paths.back(), "ignored", "trash"));
    }
    const Json result = apply(bridge, {{"ops", ops}});
    EXPECT_EQ(result, Json({{"total", 3},
                            {"errors", 0},
                            {"moved", 0},
                            {"copied", 0},
                            {"trashed", 3},
                            {"libraryRoot", ""},
                            {"canUndo", false},
                            {"trashedAny", true}}));
    for (const auto& path : paths) EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(read_text(bridge.trash() / "files/t2.mp3"), "t2.mp3");
    EXPECT_EQ(undo_log(bridge)[0], Json({{"action", "trash"}, {"from", paths[0]}}));

    EXPECT_EQ(bridge.result("mediaUndo"), Json({{"undone", 0}, {"failed", 0}, {"trashedSkipped", 3}}));
    EXPECT_FALSE(std::filesystem::exists(paths[0]));
}

TEST(ApplyPlan, ActionsModesNestedFoldersAndTheLog) {
    Bridge bridge;
    const auto src = bridge.dir() / "src";
    const auto lib = bridge.dir() / "not/yet/library";
    for (const char* name : {"moved.mp3", "copied.mp3", "mode-copy.mp3", "odd.mp3"}) write_text(src / name, name);
    const Json result = apply(
        bridge, {{"libraryRoot", lib.string()},
                 {"ops",
                  {op((src / "moved.mp3").string(), "Artist/Album/moved.mp3", "move"),
                   op((src / "copied.mp3").string(), "copies/copied.mp3", "copy"), op((src / "odd.mp3").string(), "odd.mp3", "shuffle")}}});
    EXPECT_EQ(result, Json({{"total", 3},
                            {"errors", 0},
                            {"moved", 2},
                            {"copied", 1},
                            {"trashed", 0},
                            {"libraryRoot", lib.string()},
                            {"canUndo", true},
                            {"trashedAny", false}}));
    EXPECT_EQ(read_text(lib / "Artist/Album/moved.mp3"), "moved.mp3");
    EXPECT_FALSE(std::filesystem::exists(src / "moved.mp3"));
    EXPECT_EQ(read_text(lib / "copies/copied.mp3"), "copied.mp3");
    EXPECT_TRUE(std::filesystem::exists(src / "copied.mp3"));
    EXPECT_EQ(read_text(lib / "odd.mp3"), "odd.mp3");
    EXPECT_EQ(undo_log(bridge),
              Json({{{"action", "move"}, {"from", (src / "moved.mp3").string()}, {"to", (lib / "Artist/Album/moved.mp3").string()}},
                    {{"action", "copy"}, {"from", (src / "copied.mp3").string()}, {"to", (lib / "copies/copied.mp3").string()}},
                    {{"action", "move"}, {"from", (src / "odd.mp3").string()}, {"to", (lib / "odd.mp3").string()}}}));

    // "mode" "copy" turns a move into a copy; a "~" root is the home folder.
    const Json copied = apply(
        bridge, {{"libraryRoot", "~/Lib"}, {"mode", "copy"}, {"ops", {op((src / "mode-copy.mp3").string(), "x/mode-copy.mp3", "move")}}});
    EXPECT_EQ(copied["copied"], 1);
    EXPECT_EQ(copied["libraryRoot"], (bridge.home() / "Lib").string());
    EXPECT_TRUE(std::filesystem::exists(src / "mode-copy.mp3"));
    EXPECT_EQ(read_text(bridge.home() / "Lib/x/mode-copy.mp3"), "mode-copy.mp3");
}

TEST(ApplyPlan, TakenTargetsGetTheNextFreeNumber) {
    Bridge bridge;
    const auto lib = bridge.dir() / "lib";
    write_text(lib / "Song.mp3", "old");
    write_text(lib / "Song (2).mp3", "old 2");
    write_text(lib / "Name", "old name");
    write_text(bridge.dir() / "new.mp3", "new");
    write_text(bridge.dir() / "plain", "plain");
    write_text(bridge.dir() / "c.mp3", "copy me");
    const Json result = apply(bridge, {{"libraryRoot", lib.string()},
                                       {"ops",
                                        {op((bridge.dir() / "new.mp3").string(), "Song.mp3"), op((bridge.dir() / "plain").string(), "Name"),
                                         op((bridge.dir() / "c.mp3").string(), "Song.mp3", "copy")}}});
    EXPECT_EQ(result["errors"], 0);
    EXPECT_EQ(read_text(lib / "Song.mp3"), "old");
    EXPECT_EQ(read_text(lib / "Song (2).mp3"), "old 2");
    EXPECT_EQ(read_text(lib / "Song (3).mp3"), "new");
    EXPECT_EQ(read_text(lib / "Name (2)"), "plain");
    EXPECT_EQ(read_text(lib / "Song (4).mp3"), "copy me");
    const Json log = undo_log(bridge);
    EXPECT_EQ(log[0]["to"], (lib / "Song (3).mp3").string());
    EXPECT_EQ(log[1]["to"], (lib / "Name (2)").string());
    EXPECT_EQ(log[2]["to"], (lib / "Song (4).mp3").string());
}

TEST(ApplyPlan, ANameThatLooksFreeButIsTakenWhenUsedIsPassedOver) {
    // A dangling link reads as free (its metadata cannot be read) yet occupies the name, just
    // like a file created by someone else between the check and the move: neither a move nor
    // a copy may replace it.
    Bridge bridge;
    const auto lib = bridge.dir() / "lib";
    std::filesystem::create_directories(lib);
    std::filesystem::create_symlink(bridge.dir() / "nowhere", lib / "Song.mp3");
    std::filesystem::create_symlink(bridge.dir() / "nowhere", lib / "Copy.mp3");
    write_text(bridge.dir() / "m.mp3", "moved");
    write_text(bridge.dir() / "c.mp3", "copied");
    const Json result = apply(
        bridge, {{"libraryRoot", lib.string()},
                 {"ops", {op((bridge.dir() / "m.mp3").string(), "Song.mp3"), op((bridge.dir() / "c.mp3").string(), "Copy.mp3", "copy")}}});
    EXPECT_EQ(result["errors"], 0);
    EXPECT_TRUE(std::filesystem::is_symlink(lib / "Song.mp3"));
    EXPECT_TRUE(std::filesystem::is_symlink(lib / "Copy.mp3"));
    EXPECT_FALSE(std::filesystem::exists(bridge.dir() / "nowhere"));
    EXPECT_EQ(read_text(lib / "Song (2).mp3"), "moved");
    EXPECT_EQ(read_text(lib / "Copy (2).mp3"), "copied");
}

TEST(ApplyMove, BetweenVolumesByCopySizeCheckAndDelete) {
    ShmDir shm;
    if (!shm.usable()) GTEST_SKIP() << "no /dev/shm";
    Bridge bridge;
    const auto source = shm / "track.flac";
    write_text(source, std::string(300'000, 'q'));
    ::chmod(source.c_str(), 0640);
    media_test::set_mtime(source, 1'000'000'000);
    const auto lib = bridge.dir() / "lib";
    const Json result = apply(bridge, {{"libraryRoot", lib.string()}, {"ops", {op(source.string(), "A/track.flac")}}});
    EXPECT_EQ(result["moved"], 1);
    EXPECT_EQ(result["errors"], 0);
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(read_text(lib / "A/track.flac"), std::string(300'000, 'q'));
    struct stat info {};
    ASSERT_EQ(::stat((lib / "A/track.flac").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);  // a move keeps the file's time
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // And back again by undo, across the same two volumes.
    EXPECT_EQ(bridge.result("mediaUndo"), Json({{"undone", 1}, {"failed", 0}, {"trashedSkipped", 0}}));
    EXPECT_EQ(read_text(source), std::string(300'000, 'q'));
    EXPECT_FALSE(std::filesystem::exists(lib / "A/track.flac"));
}

TEST(ApplyMove, BetweenVolumesWhenTheSourceCannotBeDeletedBothCopiesStay) {
    ShmDir shm;
    if (!shm.usable()) GTEST_SKIP() << "no /dev/shm";
    Bridge bridge;
    const auto folder = bridge.dir() / "locked";
    write_text(folder / "song.mp3", "content");
    ImmutableFolder lock(folder);
    if (!lock.active()) GTEST_SKIP() << "the file system cannot make a folder immutable";
    const Json result = apply(bridge, {{"libraryRoot", (shm / "lib").string()}, {"ops", {op((folder / "song.mp3").string(), "song.mp3")}}});
    EXPECT_EQ(result["errors"], 1);
    EXPECT_EQ(result["moved"], 0);
    EXPECT_EQ(result["canUndo"], false);
    EXPECT_EQ(read_text(folder / "song.mp3"), "content");
    EXPECT_EQ(read_text(shm / "lib/song.mp3"), "content");
    EXPECT_EQ(undo_log(bridge), Json::array());
}

TEST(ApplyMove, MissingSourceFailsAfterItsFoldersWereMade) {
    Bridge bridge;
    const auto lib = bridge.dir() / "lib";
    // A named pipe cannot be copied, and must not hold the helper waiting for a writer.
    ASSERT_EQ(::mkfifo((bridge.dir() / "pipe.mp3").c_str(), 0600), 0);
    const Json result = apply(
        bridge, {{"libraryRoot", lib.string()},
                 {"ops",
                  {op((bridge.dir() / "absent.mp3").string(), "deep/er/absent.mp3"),
                   op((bridge.dir() / "absent2.mp3").string(), "x.mp3", "copy"), op((bridge.dir() / "absent3.mp3").string(), "", "trash"),
                   op(std::string("/etc\0/x", 7), "nul.mp3"), op((bridge.dir() / "pipe.mp3").string(), "pipe.mp3", "copy"), Json(42)}}});
    EXPECT_EQ(result, Json({{"total", 6},
                            {"errors", 6},
                            {"moved", 0},
                            {"copied", 0},
                            {"trashed", 0},
                            {"libraryRoot", lib.string()},
                            {"canUndo", false},
                            {"trashedAny", false}}));
    EXPECT_TRUE(std::filesystem::is_directory(lib / "deep/er"));
    EXPECT_EQ(undo_log(bridge), Json::array());
    EXPECT_EQ(bridge.result("mediaApplyJob")["state"], "done");
}

TEST(ApplyJob, ProgressEveryFourOperationsAndAtTheEnd) {
    Bridge bridge;
    Json ops = Json::array();
    for (int i = 0; i < 10; ++i) ops.push_back(op((bridge.dir() / ("absent" + std::to_string(i))).string(), "x", "trash"));
    const media_test::JobFifo job(bridge.tmp() / "orvane-mediaapply.json");
    EXPECT_EQ(bridge.result("mediaApply", {{"ops", ops}}), Json({{"started", true}}));
    const auto writes = media_test::without_pids(job.writes());
    const auto result_path = (bridge.tmp() / "orvane-mediaapply-result.json").string();
    EXPECT_EQ(writes, std::vector<Json>({
                          {{"state", "running"}, {"pct", 0}, {"message", "Organizing\u2026"}, {"done", 0}, {"total", 10}},
                          {{"state", "running"}, {"pct", 40}, {"message", "Organizing 4 of 10\u2026"}, {"done", 4}, {"total", 10}},
                          {{"state", "running"}, {"pct", 80}, {"message", "Organizing 8 of 10\u2026"}, {"done", 8}, {"total", 10}},
                          {{"state", "running"}, {"pct", 100}, {"message", "Organizing 10 of 10\u2026"}, {"done", 10}, {"total", 10}},
                          {{"state", "done"}, {"pct", 100}, {"message", "Done"}, {"done", 10}, {"total", 10}, {"resultPath", result_path}},
                      }));
}

TEST(ApplyResult, MissingAndCorruptResults) {
    Bridge bridge;
    EXPECT_EQ(bridge.error("mediaApplyResult"), "mediaApplyResult failed: no apply result: No such file or directory");
    write_text(bridge.tmp() / "orvane-mediaapply-result.json", "{oops");
    EXPECT_THAT(bridge.error("mediaApplyResult"), StartsWith("mediaApplyResult failed: corrupt apply result: "));
    EXPECT_EQ(bridge.result("mediaApplyJob"), Json({{"state", "idle"}, {"pct", 0}, {"message", ""}}));
}

TEST(Undo, RunsBackwardsOnceAndRefusesToReplace) {
    Bridge bridge;
    const auto lib = bridge.dir() / "lib";
    write_text(lib / "a", "A");
    write_text(bridge.dir() / "src/copy-me", "C");
    write_text(bridge.dir() / "src/blocked", "B");
    // a → b, then b → c: undone in the other order (c → b, then b → a) both succeed.
    const Json result =
        apply(bridge,
              {{"libraryRoot", lib.string()},
               {"ops",
                {op((lib / "a").string(), "b"), op((lib / "b").string(), "c"),
                 op((bridge.dir() / "src/copy-me").string(), "copy-me", "copy"), op((bridge.dir() / "src/blocked").string(), "blocked")}}});
    EXPECT_EQ(result["moved"], 3);
    EXPECT_EQ(result["copied"], 1);
    // Someone puts a new file where "blocked" came from: undo must not replace it.
    write_text(bridge.dir() / "src/blocked", "newer");

    EXPECT_EQ(bridge.result("mediaUndo"), Json({{"undone", 3}, {"failed", 1}, {"trashedSkipped", 0}}));
    EXPECT_EQ(read_text(lib / "a"), "A");
    EXPECT_FALSE(std::filesystem::exists(lib / "b"));
    EXPECT_FALSE(std::filesystem::exists(lib / "c"));
    EXPECT_FALSE(std::filesystem::exists(lib / "copy-me"));
    EXPECT_EQ(read_text(bridge.dir() / "src/copy-me"), "C");
    EXPECT_EQ(read_text(bridge.dir() / "src/blocked"), "newer");
    EXPECT_EQ(read_text(lib / "blocked"), "B");
    EXPECT_FALSE(std::filesystem::exists(bridge.tmp() / "orvane-mediaapply-undo.json"));
    EXPECT_EQ(bridge.error("mediaUndo"), "mediaUndo failed: nothing to undo");
    // The result of the undone run stays as it was.
    EXPECT_EQ(bridge.result("mediaApplyResult")["canUndo"], true);
}

TEST(Undo, LogsThatAreNoArrayAreLeftAlone) {
    Bridge bridge;
    const auto log = bridge.tmp() / "orvane-mediaapply-undo.json";
    write_text(log, R"({"action":"move"})");
    EXPECT_EQ(bridge.error("mediaUndo"), "mediaUndo failed: nothing to undo");
    EXPECT_EQ(read_text(log), R"({"action":"move"})");

    // Unknown actions and non-objects are ignored; entries with missing paths fail.
    write_text(bridge.dir() / "x", "x");
    write_text(log, Json::array({Json(1), Json({{"action", "rename"}, {"to", (bridge.dir() / "x").string()}}), Json({{"action", "move"}}),
                                 Json({{"action", "copy"}, {"to", 5}})})
                        .dump());
    EXPECT_EQ(bridge.result("mediaUndo"), Json({{"undone", 0}, {"failed", 2}, {"trashedSkipped", 0}}));
    EXPECT_TRUE(std::filesystem::exists(bridge.dir() / "x"));
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(Undo, WithoutAnUndoLogNothingIsApplied) {
    // A link planted at the log's name is not written through, and a folder there cannot be
    // written at all: either way the plan is refused before anything moves.
    struct Case {
        const char* label;
        std::function<void(const std::filesystem::path& log, const std::filesystem::path& victim)> make;
        const char* error;
    };
    const std::vector<Case> cases{
        {"a link", [](const auto& log, const auto& victim) { std::filesystem::create_symlink(victim, log); },
         "mediaApply failed: cannot keep an undo log: Too many levels of symbolic links"},
        {"a folder", [](const auto& log, const auto&) { std::filesystem::create_directories(log); },
         "mediaApply failed: cannot keep an undo log: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bridge bridge;
        const auto victim = bridge.dir() / "victim.json";
        write_text(victim, R"([{"action":"copy","to":"/nonexistent"}])");
        c.make(bridge.tmp() / "orvane-mediaapply-undo.json", victim);
        write_text(bridge.dir() / "a.mp3", "a");
        EXPECT_EQ(bridge.error("mediaApply", {{"libraryRoot", (bridge.dir() / "lib").string()},
                                              {"ops", {op((bridge.dir() / "a.mp3").string(), "a.mp3")}}}),
                  c.error);
        EXPECT_EQ(read_text(bridge.dir() / "a.mp3"), "a");
        EXPECT_FALSE(std::filesystem::exists(bridge.dir() / "lib"));
        EXPECT_EQ(read_text(victim), R"([{"action":"copy","to":"/nonexistent"}])");
        EXPECT_THAT(bridge.error("mediaUndo"), StartsWith("mediaUndo failed: nothing to undo: "));
    }
}

TEST(ApplyPlan, AFileAlreadyInItsPlaceIsLeftAlone) {
    Bridge bridge;
    const auto lib = bridge.dir() / "lib";
    write_text(lib / "Artist/01 song.mp3", "song");
    write_text(bridge.dir() / "new.mp3", "new");
    // The same file named two ways: through the root and "to", and as an absolute "from".
    const Json result = apply(bridge, {{"libraryRoot", lib.string()},
                                       {"ops",
                                        {op((lib / "Artist/01 song.mp3").string(), "Artist/01 song.mp3"),
                                         op((lib / "Artist/./01 song.mp3").string(), "Artist/01 song.mp3", "move"),
                                         op((bridge.dir() / "new.mp3").string(), "Artist/new.mp3")}}});
    EXPECT_EQ(result, Json({{"total", 3},
                            {"errors", 0},
                            {"moved", 3},
                            {"copied", 0},
                            {"trashed", 0},
                            {"libraryRoot", lib.string()},
                            {"canUndo", true},
                            {"trashedAny", false}}));
    EXPECT_EQ(read_text(lib / "Artist/01 song.mp3"), "song");
    EXPECT_FALSE(std::filesystem::exists(lib / "Artist/01 song (2).mp3"));
    EXPECT_EQ(undo_log(bridge),
              Json({{{"action", "move"}, {"from", (bridge.dir() / "new.mp3").string()}, {"to", (lib / "Artist/new.mp3").string()}}}));
    EXPECT_EQ(bridge.result("mediaUndo"), Json({{"undone", 1}, {"failed", 0}, {"trashedSkipped", 0}}));
    EXPECT_EQ(read_text(lib / "Artist/01 song.mp3"), "song");
}
