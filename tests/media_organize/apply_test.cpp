// Apply plans and their undo, in process, on real folders (and a tmpfs for moves between
// volumes): what the module does with a plan once the bridge has read it.
#include "media_fixtures.hpp"

#include "media_organize/apply.hpp"
#include "media_organize/undo.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using media_test::Json;
using media_test::Sandbox;
using media_test::undo_log;
using media_organize::media_apply;
using media_organize::media_apply_job;
using media_organize::media_apply_result;
using media_organize::PlanAction;
using media_organize::PlanOp;
using test_support::read_text;
using test_support::write_text;

namespace {

PlanOp op(std::string from, std::string to, PlanAction action = PlanAction::move) { return {action, std::move(from), std::move(to)}; }

/// Carries out the plan; the run's result.
Json apply(const media_organize::ApplyPlan& plan) {
    const auto started = media_apply(plan);
    EXPECT_EQ(started, Json({{"started", true}}));
    const auto result = media_apply_result();
    EXPECT_TRUE(result) << result.error();
    return result.value_or(Json());
}

/// An undo that must succeed; its counts.
Json undo() {
    const auto undone = media_organize::media_undo();
    EXPECT_TRUE(undone) << undone.error();
    return undone.value_or(Json());
}

/// The error of an undo that must fail.
std::string undo_error() {
    const auto undone = media_organize::media_undo();
    EXPECT_FALSE(undone);
    return undone ? std::string() : undone.error();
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

TEST(ApplyPlan, TrashOnlyPlansNeedNoRootAndUndoSkipsThem) {
    Sandbox box;
    std::vector<std::string> paths;
    std::vector<PlanOp> ops;
    for (const char* name : {"t1.mp3", "t2.mp3", "t3.mp3"}) {
        paths.push_back((box.dir() / name).string());
        write_text(paths.back(), name);
        ops.push_back(op(paths.back(), "ignored", PlanAction::trash));
    }
    const Json result = apply({.ops = ops});
    EXPECT_EQ(result, Json({{"total", 3},
                            {"errors", 0},
                            {"moved", 0},
                            {"copied", 0},
                            {"trashed", 3},
                            {"libraryRoot", ""},
                            {"canUndo", false},
                            {"trashedAny", true}}));
    for (const auto& path : paths) EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(read_text(box.trash() / "files/t2.mp3"), "t2.mp3");
    EXPECT_EQ(undo_log(box.tmp())[0], Json({{"action", "trash"}, {"from", paths[0]}}));

    EXPECT_EQ(undo(), Json({{"undone", 0}, {"failed", 0}, {"trashedSkipped", 3}}));
    EXPECT_FALSE(std::filesystem::exists(paths[0]));
}

TEST(ApplyPlan, TakenTargetsGetTheNextFreeNumber) {
    Sandbox box;
    const auto lib = box.dir() / "lib";
    write_text(lib / "Song.mp3", "old");
    write_text(lib / "Song (2).mp3", "old 2");
    write_text(lib / "Name", "old name");
    write_text(box.dir() / "new.mp3", "new");
    write_text(box.dir() / "plain", "plain");
    write_text(box.dir() / "c.mp3", "copy me");
    const Json result = apply({.ops = {op((box.dir() / "new.mp3").string(), "Song.mp3"), op((box.dir() / "plain").string(), "Name"),
                                       op((box.dir() / "c.mp3").string(), "Song.mp3", PlanAction::copy)},
                               .library_root = lib.string()});
    EXPECT_EQ(result["errors"], 0);
    EXPECT_EQ(read_text(lib / "Song.mp3"), "old");
    EXPECT_EQ(read_text(lib / "Song (2).mp3"), "old 2");
    EXPECT_EQ(read_text(lib / "Song (3).mp3"), "new");
    EXPECT_EQ(read_text(lib / "Name (2)"), "plain");
    EXPECT_EQ(read_text(lib / "Song (4).mp3"), "copy me");
    const Json log = undo_log(box.tmp());
    EXPECT_EQ(log[0]["to"], (lib / "Song (3).mp3").string());
    EXPECT_EQ(log[1]["to"], (lib / "Name (2)").string());
    EXPECT_EQ(log[2]["to"], (lib / "Song (4).mp3").string());
}

TEST(ApplyPlan, ANameThatLooksFreeButIsTakenWhenUsedIsPassedOver) {
    // A dangling link reads as free (its metadata cannot be read) yet occupies the name, just
    // like a file created by someone else between the check and the move: neither a move nor
    // a copy may replace it.
    Sandbox box;
    const auto lib = box.dir() / "lib";
    std::filesystem::create_directories(lib);
    std::filesystem::create_symlink(box.dir() / "nowhere", lib / "Song.mp3");
    std::filesystem::create_symlink(box.dir() / "nowhere", lib / "Copy.mp3");
    write_text(box.dir() / "m.mp3", "moved");
    write_text(box.dir() / "c.mp3", "copied");
    const Json result =
        apply({.ops = {op((box.dir() / "m.mp3").string(), "Song.mp3"), op((box.dir() / "c.mp3").string(), "Copy.mp3", PlanAction::copy)},
               .library_root = lib.string()});
    EXPECT_EQ(result["errors"], 0);
    EXPECT_TRUE(std::filesystem::is_symlink(lib / "Song.mp3"));
    EXPECT_TRUE(std::filesystem::is_symlink(lib / "Copy.mp3"));
    EXPECT_FALSE(std::filesystem::exists(box.dir() / "nowhere"));
    EXPECT_EQ(read_text(lib / "Song (2).mp3"), "moved");
    EXPECT_EQ(read_text(lib / "Copy (2).mp3"), "copied");
}

TEST(ApplyMove, BetweenVolumesByCopySizeCheckAndDelete) {
    ShmDir shm;
    if (!shm.usable()) GTEST_SKIP() << "no /dev/shm";
    Sandbox box;
    const auto source = shm / "track.flac";
    write_text(source, std::string(300'000, 'q'));
    ::chmod(source.c_str(), 0640);
    media_test::set_mtime(source, 1'000'000'000);
    const auto lib = box.dir() / "lib";
    const Json result = apply({.ops = {op(source.string(), "A/track.flac")}, .library_root = lib.string()});
    EXPECT_EQ(result["moved"], 1);
    EXPECT_EQ(result["errors"], 0);
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(read_text(lib / "A/track.flac"), std::string(300'000, 'q'));
    struct stat info {};
    ASSERT_EQ(::stat((lib / "A/track.flac").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);  // a move keeps the file's time
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // And back again by undo, across the same two volumes.
    EXPECT_EQ(undo(), Json({{"undone", 1}, {"failed", 0}, {"trashedSkipped", 0}}));
    EXPECT_EQ(read_text(source), std::string(300'000, 'q'));
    EXPECT_FALSE(std::filesystem::exists(lib / "A/track.flac"));
}

TEST(ApplyMove, BetweenVolumesWhenTheSourceCannotBeDeletedBothCopiesStay) {
    ShmDir shm;
    if (!shm.usable()) GTEST_SKIP() << "no /dev/shm";
    Sandbox box;
    const auto folder = box.dir() / "locked";
    write_text(folder / "song.mp3", "content");
    ImmutableFolder lock(folder);
    if (!lock.active()) GTEST_SKIP() << "the file system cannot make a folder immutable";
    const Json result = apply({.ops = {op((folder / "song.mp3").string(), "song.mp3")}, .library_root = (shm / "lib").string()});
    EXPECT_EQ(result["errors"], 1);
    EXPECT_EQ(result["moved"], 0);
    EXPECT_EQ(result["canUndo"], false);
    EXPECT_EQ(read_text(folder / "song.mp3"), "content");
    EXPECT_EQ(read_text(shm / "lib/song.mp3"), "content");
    EXPECT_EQ(undo_log(box.tmp()), Json::array());
}

TEST(ApplyMove, MissingSourceFailsAfterItsFoldersWereMade) {
    Sandbox box;
    const auto lib = box.dir() / "lib";
    // A named pipe cannot be copied, and must not hold the helper waiting for a writer.
    ASSERT_EQ(::mkfifo((box.dir() / "pipe.mp3").c_str(), 0600), 0);
    const Json result =
        apply({.ops = {op((box.dir() / "absent.mp3").string(), "deep/er/absent.mp3"),
                       op((box.dir() / "absent2.mp3").string(), "x.mp3", PlanAction::copy),
                       op((box.dir() / "absent3.mp3").string(), "", PlanAction::trash), op(std::string("/etc\0/x", 7), "nul.mp3"),
                       op((box.dir() / "pipe.mp3").string(), "pipe.mp3", PlanAction::copy),
                       PlanOp{}},  // what an operation that is no object reads as
               .library_root = lib.string()});
    EXPECT_EQ(result, Json({{"total", 6},
                            {"errors", 6},
                            {"moved", 0},
                            {"copied", 0},
                            {"trashed", 0},
                            {"libraryRoot", lib.string()},
                            {"canUndo", false},
                            {"trashedAny", false}}));
    EXPECT_TRUE(std::filesystem::is_directory(lib / "deep/er"));
    EXPECT_EQ(undo_log(box.tmp()), Json::array());
    EXPECT_EQ(media_apply_job()["state"], "done");
}

TEST(ApplyJob, ProgressEveryFourOperationsAndAtTheEnd) {
    Sandbox box;
    std::vector<PlanOp> ops;
    for (int i = 0; i < 10; ++i) ops.push_back(op((box.dir() / ("absent" + std::to_string(i))).string(), "x", PlanAction::trash));
    const media_test::JobFifo job(box.tmp() / "orvane-mediaapply.json");
    EXPECT_EQ(media_apply({.ops = ops}), Json({{"started", true}}));
    const auto writes = media_test::without_pids(job.writes());
    const auto result_path = (box.tmp() / "orvane-mediaapply-result.json").string();
    EXPECT_EQ(writes, std::vector<Json>({
                          {{"state", "running"}, {"pct", 0}, {"message", "Organizing\u2026"}, {"done", 0}, {"total", 10}},
                          {{"state", "running"}, {"pct", 40}, {"message", "Organizing 4 of 10\u2026"}, {"done", 4}, {"total", 10}},
                          {{"state", "running"}, {"pct", 80}, {"message", "Organizing 8 of 10\u2026"}, {"done", 8}, {"total", 10}},
                          {{"state", "running"}, {"pct", 100}, {"message", "Organizing 10 of 10\u2026"}, {"done", 10}, {"total", 10}},
                          {{"state", "done"}, {"pct", 100}, {"message", "Done"}, {"done", 10}, {"total", 10}, {"resultPath", result_path}},
                      }));
}

TEST(Undo, RunsBackwardsOnceAndRefusesToReplace) {
    Sandbox box;
    const auto lib = box.dir() / "lib";
    write_text(lib / "a", "A");
    write_text(box.dir() / "src/copy-me", "C");
    write_text(box.dir() / "src/blocked", "B");
    // a → b, then b → c: undone in the other order (c → b, then b → a) both succeed.
    const Json result = apply({.ops = {op((lib / "a").string(), "b"), op((lib / "b").string(), "c"),
                                       op((box.dir() / "src/copy-me").string(), "copy-me", PlanAction::copy),
                                       op((box.dir() / "src/blocked").string(), "blocked")},
                               .library_root = lib.string()});
    EXPECT_EQ(result["moved"], 3);
    EXPECT_EQ(result["copied"], 1);
    // Someone puts a new file where "blocked" came from: undo must not replace it.
    write_text(box.dir() / "src/blocked", "newer");

    EXPECT_EQ(undo(), Json({{"undone", 3}, {"failed", 1}, {"trashedSkipped", 0}}));
    EXPECT_EQ(read_text(lib / "a"), "A");
    EXPECT_FALSE(std::filesystem::exists(lib / "b"));
    EXPECT_FALSE(std::filesystem::exists(lib / "c"));
    EXPECT_FALSE(std::filesystem::exists(lib / "copy-me"));
    EXPECT_EQ(read_text(box.dir() / "src/copy-me"), "C");
    EXPECT_EQ(read_text(box.dir() / "src/blocked"), "newer");
    EXPECT_EQ(read_text(lib / "blocked"), "B");
    EXPECT_FALSE(std::filesystem::exists(box.tmp() / "orvane-mediaapply-undo.json"));
    EXPECT_EQ(undo_error(), "nothing to undo");
    // The result of the undone run stays as it was.
    EXPECT_EQ(media_apply_result().value_or(Json())["canUndo"], true);
}

TEST(Undo, LogsThatAreNoArrayAreLeftAlone) {
    Sandbox box;
    const auto log = box.tmp() / "orvane-mediaapply-undo.json";
    write_text(log, R"({"action":"move"})");
    EXPECT_EQ(undo_error(), "nothing to undo");
    EXPECT_EQ(read_text(log), R"({"action":"move"})");

    // Unknown actions and non-objects are ignored; entries with missing paths fail.
    write_text(box.dir() / "x", "x");
    write_text(log, Json::array({Json(1), Json({{"action", "rename"}, {"to", (box.dir() / "x").string()}}), Json({{"action", "move"}}),
                                 Json({{"action", "copy"}, {"to", 5}})})
                        .dump());
    EXPECT_EQ(undo(), Json({{"undone", 0}, {"failed", 2}, {"trashedSkipped", 0}}));
    EXPECT_TRUE(std::filesystem::exists(box.dir() / "x"));
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(ApplyPlan, AFileAlreadyInItsPlaceIsLeftAlone) {
    Sandbox box;
    const auto lib = box.dir() / "lib";
    write_text(lib / "Artist/01 song.mp3", "song");
    write_text(box.dir() / "new.mp3", "new");
    // The same file named two ways: through the root and "to", and as an absolute "from".
    const Json result = apply({.ops = {op((lib / "Artist/01 song.mp3").string(), "Artist/01 song.mp3"),
                                       op((lib / "Artist/./01 song.mp3").string(), "Artist/01 song.mp3", PlanAction::move),
                                       op((box.dir() / "new.mp3").string(), "Artist/new.mp3")},
                               .library_root = lib.string()});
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
    EXPECT_EQ(undo_log(box.tmp()),
              Json({{{"action", "move"}, {"from", (box.dir() / "new.mp3").string()}, {"to", (lib / "Artist/new.mp3").string()}}}));
    EXPECT_EQ(undo(), Json({{"undone", 1}, {"failed", 0}, {"trashedSkipped", 0}}));
    EXPECT_EQ(read_text(lib / "Artist/01 song.mp3"), "song");
}
