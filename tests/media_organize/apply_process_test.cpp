// Apply plans through the real binary: how the bridge reads a plan (its texts, actions and
// mode) and words the module's errors. What the module then does is tested in apply_test.cpp.
#include "media_fixtures.hpp"

#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using media_test::Bridge;
using media_test::Json;
using test_support::read_text;
using test_support::write_text;
using testing::StartsWith;

namespace {

// When action is left empty the key is omitted, to test the default action.
Json op(std::string_view from, std::string_view to, std::string_view action = "") {
    Json o = {{"from", from}, {"to", to}};
    if (!action.empty()) o["action"] = action;
    return o;
}

// mediaApply only starts the job; the outcome is fetched with a separate mediaApplyResult call.
Json apply(const Bridge& bridge, const Json& plan) {
    EXPECT_EQ(bridge.result("mediaApply", plan), Json({{"started", true}}));
    return bridge.result("mediaApplyResult");
}

Json undo_log(const Bridge& bridge) { return media_test::undo_log(bridge.tmp()); }

}  // namespace

TEST(ApplyPlan, ChecksBeforeAnythingHappens) {
    Bridge bridge;
    // An earlier result file is planted to show that a refused plan leaves it alone.
    write_text(bridge.tmp() / "orvane-mediaapply-result.json", R"({"total":1})");
    // Null arguments, an object without ops, a non-array ops and an empty array all get the same
    // refusal.
    for (const Json& args : {Json(nullptr), Json::object(), Json({{"ops", "x"}}), Json({{"ops", Json::array()}})}) {
        EXPECT_EQ(bridge.error("mediaApply", args), "mediaApply failed: no operations to apply") << args;
    }
    const auto src = bridge.dir() / "a.mp3";
    write_text(src, "a");
    // A missing, empty or non-string root are all refused alike.
    for (const Json& root : {Json(nullptr), Json(""), Json(5)}) {
        Json plan = {{"ops", {op(src.string(), "a.mp3", "move")}}};
        if (!root.is_null()) plan["libraryRoot"] = root;
        EXPECT_EQ(bridge.error("mediaApply", plan), "mediaApply failed: missing library root") << plan;
    }
    // The first op alone is a trash operation; the extra non-object entry is what makes this plan
    // need a library root.
    EXPECT_EQ(bridge.error("mediaApply", {{"ops", {op(src.string(), "", "trash"), Json(3)}}}),
              "mediaApply failed: missing library root");  // a non-object is no trash operation
    // After each refusal the source is still in place, the old result is kept and no plan file has
    // been written.
    EXPECT_TRUE(std::filesystem::exists(src));
    EXPECT_EQ(read_text(bridge.tmp() / "orvane-mediaapply-result.json"), R"({"total":1})");
    EXPECT_FALSE(std::filesystem::exists(bridge.tmp() / "orvane-mediaapply.json"));
}

TEST(ApplyPlan, ActionsModesNestedFoldersAndTheLog) {
    Bridge bridge;
    const auto src = bridge.dir() / "src";
    // The library root does not exist yet; applying creates it and the nested folders below it.
    const auto lib = bridge.dir() / "not/yet/library";
    for (const char* name : {"moved.mp3", "copied.mp3", "mode-copy.mp3", "odd.mp3"}) write_text(src / name, name);
    const Json result = apply(
        bridge, {{"libraryRoot", lib.string()},
                 {"ops",
                  {op((src / "moved.mp3").string(), "Artist/Album/moved.mp3", "move"),
                   op((src / "copied.mp3").string(), "copies/copied.mp3", "copy"), op((src / "odd.mp3").string(), "odd.mp3", "shuffle")}}});
    // moved is 2 because the unknown action counted as a move.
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
    // The undo log records each operation with its absolute destination, and logs the unknown
    // action as a move.
    EXPECT_EQ(undo_log(bridge),
              Json({{{"action", "move"}, {"from", (src / "moved.mp3").string()}, {"to", (lib / "Artist/Album/moved.mp3").string()}},
                    {{"action", "copy"}, {"from", (src / "copied.mp3").string()}, {"to", (lib / "copies/copied.mp3").string()}},
                    {{"action", "move"}, {"from", (src / "odd.mp3").string()}, {"to", (lib / "odd.mp3").string()}}}));

    // "mode" "copy" turns a move into a copy; a "~" root is the home folder.
    const Json copied = apply(
        bridge, {{"libraryRoot", "~/Lib"}, {"mode", "copy"}, {"ops", {op((src / "mode-copy.mp3").string(), "x/mode-copy.mp3", "move")}}});
    EXPECT_EQ(copied["copied"], 1);
    // The result reports the root with "~" already expanded to the home folder.
    EXPECT_EQ(copied["libraryRoot"], (bridge.home() / "Lib").string());
    EXPECT_TRUE(std::filesystem::exists(src / "mode-copy.mp3"));
    EXPECT_EQ(read_text(bridge.home() / "Lib/x/mode-copy.mp3"), "mode-copy.mp3");
}

TEST(ApplyResult, MissingAndCorruptResults) {
    Bridge bridge;
    EXPECT_EQ(bridge.error("mediaApplyResult"), "mediaApplyResult failed: no apply result: No such file or directory");
    write_text(bridge.tmp() / "orvane-mediaapply-result.json", "{oops");
    EXPECT_THAT(bridge.error("mediaApplyResult"), StartsWith("mediaApplyResult failed: corrupt apply result: "));
    EXPECT_EQ(bridge.result("mediaApplyJob"), Json({{"state", "idle"}, {"pct", 0}, {"message", ""}}));
}

TEST(Undo, WithoutAnUndoLogNothingIsApplied) {
    // A link planted at the log's name is not written through, and a folder there cannot be
    // written at all: either way the plan is refused before anything moves.
    struct Case {
        const char* label;
        // Plants something at the undo log's path before the apply; victim is what a link would
        // point at.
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
        // The victim holds log-like content so that any write through the link would show as a
        // change.
        write_text(victim, R"([{"action":"copy","to":"/nonexistent"}])");
        c.make(bridge.tmp() / "orvane-mediaapply-undo.json", victim);
        write_text(bridge.dir() / "a.mp3", "a");
        EXPECT_EQ(bridge.error("mediaApply", {{"libraryRoot", (bridge.dir() / "lib").string()},
                                              {"ops", {op((bridge.dir() / "a.mp3").string(), "a.mp3")}}}),
                  c.error);
        // Nothing moved, the library was never created and the victim is unchanged.
        EXPECT_EQ(read_text(bridge.dir() / "a.mp3"), "a");
        EXPECT_FALSE(std::filesystem::exists(bridge.dir() / "lib"));
        EXPECT_EQ(read_text(victim), R"([{"action":"copy","to":"/nonexistent"}])");
        // With no usable log, undo refuses as well.
        EXPECT_THAT(bridge.error("mediaUndo"), StartsWith("mediaUndo failed: nothing to undo: "));
    }
}
