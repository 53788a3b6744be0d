// An apply killed at any point (the browser closing the bridge) leaves an undo log of exactly
// what it did, and a job that reads as interrupted; undo then restores exactly the files that
// were moved, and nothing of the apply before it. Undo touches only the files the apply left.
#include "media_fixtures.hpp"

#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

using media_test::Bridge;
using media_test::Json;
using test_support::read_text;
using test_support::write_text;

namespace fs = std::filesystem;

namespace {

Json move_op(const fs::path& from, std::string_view to) { return {{"from", from.string()}, {"to", to}, {"action", "move"}}; }

/// Every regular file under `root` with its content, by path relative to `root`.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) out[fs::relative(entry.path(), root).string()] = read_text(entry.path());
    }
    return out;
}

/// The apply job's "done" count, or -1 while it cannot be read.
long long job_done(const Bridge& bridge) {
    const auto job = shared::parse_json(read_text(bridge.tmp() / "orvane-mediaapply.json"));
    if (!job || !job->is_object() || !job->contains("done") || !(*job)["done"].is_number_integer()) return -1;
    return (*job)["done"].get<long long>();
}

}  // namespace

TEST(InterruptedApply, UndoRestoresExactlyWhatAKilledApplyMoved) {
    constexpr int files = 400;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 4; ++round) {
        Bridge bridge;
        // An earlier, unrelated apply: its files must stay where it put them.
        write_text(bridge.dir() / "earlier/e1.mp3", "e1");
        ASSERT_EQ(bridge.result("mediaApply", {{"libraryRoot", (bridge.dir() / "earlier-lib").string()},
                                               {"ops", {move_op(bridge.dir() / "earlier/e1.mp3", "e1.mp3")}}}),
                  Json({{"started", true}}));

        const auto src = bridge.dir() / "src", lib = bridge.dir() / "lib";
        Json ops = Json::array();
        for (int i = 0; i < files; ++i) {
            const std::string name = "song" + std::to_string(i) + ".mp3";
            write_text(src / name, "content " + std::to_string(i));
            ops.push_back(move_op(src / name, "Artist " + std::to_string(i % 7) + "/" + name));
        }
        const auto before = files_under(src);

        // Killed once the job shows a random number of operations done, or at once.
        const long long kill_after = std::uniform_int_distribution<long long>(-1, files - 8)(random);
        auto helper = bridge.start();
        helper.send_frame(
            shared::dump_compact(Json{{"id", 1}, {"method", "mediaApply"}, {"args", {{"libraryRoot", lib.string()}, {"ops", ops}}}})
                .value());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (job_done(bridge) < kill_after && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        ::kill(helper.pid(), SIGKILL);
        (void)helper.wait();

        const auto moved = files_under(lib);
        SCOPED_TRACE("killed after " + std::to_string(kill_after) + ", " + std::to_string(moved.size()) + " moved");
        bool began = true;  // the apply had started its own undo log before it was killed
        if (moved.size() < static_cast<std::size_t>(files)) {
            const Json job = bridge.result("mediaApplyJob");
            if (job.value("total", 0) == files) {
                EXPECT_EQ(job.value("state", ""), "error") << job;
                EXPECT_EQ(job.value("interrupted", false), true) << job;
            } else {
                // Killed before it wrote its own job: the earlier apply's is still the last,
                // and it may also have been killed before it read its request at all.
                EXPECT_TRUE(moved.empty()) << job;
                EXPECT_EQ(job.value("state", ""), "done") << job;
                // The log names the earlier apply's file until a new apply starts its own.
                began = read_text(bridge.tmp() / "orvane-mediaapply-undo.json").find("earlier-lib") == std::string::npos;
            }
        }
        const Json undone = bridge.result("mediaUndo");
        EXPECT_EQ(files_under(src), before);
        EXPECT_TRUE(files_under(lib).empty());
        if (began) {
            EXPECT_EQ(undone, Json({{"undone", moved.size()}, {"failed", 0}, {"trashedSkipped", 0}}));
            EXPECT_EQ(read_text(bridge.dir() / "earlier-lib/e1.mp3"), "e1");
        } else {
            // An apply that never began left no log: the last apply that did is the one undone.
            EXPECT_EQ(undone, Json({{"undone", 1}, {"failed", 0}, {"trashedSkipped", 0}}));
            EXPECT_EQ(read_text(bridge.dir() / "earlier/e1.mp3"), "e1");
        }
    }
}

TEST(InterruptedApply, AJobWhoseProcessIsGoneReadsAsInterrupted) {
    Bridge bridge;
    // A process that has ended: its id is free (until reused, which a test cannot wait for).
    auto gone = bridge.start();
    const pid_t pid = gone.pid();
    gone.close_stdin();
    (void)gone.wait();
    write_text(
        bridge.tmp() / "orvane-mediaapply.json",
        Json{{"state", "running"}, {"pct", 50}, {"done", 2}, {"total", 4}, {"message", "Organizing 2 of 4\u2026"}, {"pid", pid}}.dump());
    const Json job = bridge.result("mediaApplyJob");
    EXPECT_EQ(job, Json({{"state", "error"},
                         {"interrupted", true},
                         {"pct", 50},
                         {"done", 2},
                         {"total", 4},
                         {"pid", pid},
                         {"message", "Interrupted: the helper stopped before the job finished"}}));
    // A living writer (this test) and a job without a pid still read as running.
    write_text(bridge.tmp() / "orvane-mediainv.json", Json{{"state", "running"}, {"pct", 5}, {"message", "m"}, {"pid", ::getpid()}}.dump());
    EXPECT_EQ(bridge.result("mediaInventoryJob")["state"], "running");
    write_text(bridge.tmp() / "orvane-mediainv.json", Json{{"state", "running"}, {"pct", 5}, {"message", "m"}}.dump());
    EXPECT_EQ(bridge.result("mediaInventoryJob")["state"], "running");
}

TEST(UndoIdentity, OnlyTheFilesTheApplyLeftAreTouched) {
    Bridge bridge;
    const auto src = bridge.dir() / "src", lib = bridge.dir() / "lib";
    for (const char* name : {"kept.mp3", "replaced.mp3", "edited.mp3", "moved.mp3", "moved-away.mp3"}) write_text(src / name, name);
    Json ops = Json::array();
    for (const char* name : {"kept.mp3", "replaced.mp3", "edited.mp3"})
        ops.push_back(Json{{"from", (src / name).string()}, {"to", name}, {"action", "copy"}});
    for (const char* name : {"moved.mp3", "moved-away.mp3"}) ops.push_back(move_op(src / name, name));
    ASSERT_EQ(bridge.result("mediaApply", {{"libraryRoot", lib.string()}, {"ops", ops}}), Json({{"started", true}}));

    // The user replaces one copy with a file of their own, edits another in place, and puts
    // a new file where a moved one was after moving that one elsewhere.
    fs::remove(lib / "replaced.mp3");
    write_text(lib / "replaced.mp3", "the user's own file");
    write_text(lib / "edited.mp3", "edited by the user, same file");
    fs::rename(lib / "moved-away.mp3", bridge.dir() / "elsewhere.mp3");
    write_text(lib / "moved-away.mp3", "another file of the user's");

    EXPECT_EQ(bridge.result("mediaUndo"), Json({{"undone", 2}, {"failed", 3}, {"trashedSkipped", 0}}));
    EXPECT_FALSE(fs::exists(lib / "kept.mp3"));
    EXPECT_EQ(read_text(lib / "replaced.mp3"), "the user's own file");
    EXPECT_EQ(read_text(lib / "edited.mp3"), "edited by the user, same file");
    EXPECT_EQ(read_text(lib / "moved-away.mp3"), "another file of the user's");
    EXPECT_EQ(read_text(src / "moved.mp3"), "moved.mp3");
    EXPECT_FALSE(fs::exists(src / "moved-away.mp3"));
    for (const char* name : {"kept.mp3", "replaced.mp3", "edited.mp3"}) EXPECT_EQ(read_text(src / name), name);

    // A copy entry of an older log names no file: whatever is there now is left.
    write_text(lib / "old.mp3", "old");
    write_text(bridge.tmp() / "orvane-mediaapply-undo.json",
               Json::array({{{"action", "copy"}, {"from", "x"}, {"to", (lib / "old.mp3").string()}}}).dump());
    EXPECT_EQ(bridge.result("mediaUndo"), Json({{"undone", 0}, {"failed", 1}, {"trashedSkipped", 0}}));
    EXPECT_EQ(read_text(lib / "old.mp3"), "old");
}

TEST(InterruptedApply, AnUndoLogThatStopsGrowingStopsTheApply) {
    // A file-size limit makes the log's writes fail partway (as a full disk would): no
    // operation is carried out that the log could not record, the result offers no undo and
    // says so on stderr, and undo still brings back everything that was recorded.
    Bridge bridge;
    const auto src = bridge.dir() / "src", lib = bridge.dir() / "lib";
    Json ops = Json::array();
    for (int i = 0; i < 40; ++i) {
        const std::string name = "track" + std::to_string(i) + ".mp3";
        write_text(src / name, name);
        ops.push_back(move_op(src / name, name));
    }
    const auto before = files_under(src);
    bridge.launcher = {"prlimit", "--fsize=3000", "--"};
    EXPECT_EQ(bridge.result("mediaApply", {{"libraryRoot", lib.string()}, {"ops", ops}}), Json({{"started", true}}));
    EXPECT_THAT(bridge.last_err,
                testing::HasSubstr("[orvane-helper] undo log not written, the apply stopped and cannot be undone in full: "));
    bridge.launcher.clear();
    const Json result = bridge.result("mediaApplyResult");
    EXPECT_EQ(result["canUndo"], false) << result;
    EXPECT_GT(result["errors"].get<int>(), 0) << result;
    EXPECT_GT(result["moved"].get<int>(), 0) << result;
    EXPECT_EQ(result["moved"].get<int>() + result["errors"].get<int>(), 40) << result;
    EXPECT_EQ(files_under(lib).size(), result["moved"].get<std::size_t>());

    EXPECT_EQ(bridge.result("mediaUndo")["undone"], result["moved"]);
    EXPECT_EQ(files_under(src), before);
    EXPECT_TRUE(files_under(lib).empty());
}
