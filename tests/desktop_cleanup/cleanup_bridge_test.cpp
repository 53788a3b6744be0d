// cleanupDesktop through the real binary: only the JSON value true makes a dry run.
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include "shared/json.hpp"

#include <gtest/gtest.h>

using shared::Json;
using test_support::write_text;

namespace fs = std::filesystem;

namespace {

Json cleanup_reply(const fs::path& home, std::string_view request) {
    shared::ChildProcess::Options options;
    options.env_overrides.push_back("HOME=" + home.string());
    const auto run = test_support::run_helper({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, test_support::frame(request), options);
    const auto replies = test_support::split_frames(run.out);
    EXPECT_EQ(replies.size(), 1u) << request;
    return replies.empty() ? Json() : shared::parse_json(replies[0]).value();
}

}  // namespace

TEST(CleanupBridge, OnlyJsonTrueIsADryRun) {
    const struct {
        std::string_view request;
        bool dry_run;
    } cases[] = {
        {R"({"id":1,"method":"cleanupDesktop","args":{"dryRun":true}})", true},
        {R"({"id":1,"method":"cleanupDesktop","args":{"dryRun":"true"}})", false},
        {R"({"id":1,"method":"cleanupDesktop","args":{"dryRun":1}})", false},
        {R"({"id":1,"method":"cleanupDesktop","args":null})", false},
        {R"({"id":1,"method":"cleanupDesktop"})", false},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        const auto home = fs::canonical(dir.path());
        write_text(home / "Desktop/photo.jpg", "jpg");
        const auto reply = cleanup_reply(home, c.request);
        EXPECT_EQ(reply["ok"], true) << c.request;
        EXPECT_EQ(reply["id"], 1);
        EXPECT_EQ(reply["result"]["dryRun"], c.dry_run) << c.request;
        EXPECT_EQ(reply["result"]["message"], c.dry_run ? "Preview: would organize 1 items." : "Organized 1 items.");
        EXPECT_EQ(fs::exists(home / "Desktop/photo.jpg"), c.dry_run) << c.request;
        EXPECT_EQ(fs::exists(home / "Desktop/_Images/photo.jpg"), !c.dry_run) << c.request;
    }
}

TEST(CleanupBridge, FailuresAreWrapped) {
    test_support::TempDir dir;
    const auto home = fs::canonical(dir.path());
    const auto reply = cleanup_reply(home, R"({"id":4,"method":"cleanupDesktop","args":{"dryRun":true}})");
    EXPECT_EQ(reply, (Json{{"ok", false}, {"id", 4}, {"error", "cleanupDesktop failed: not a directory: " + (home / "Desktop").string()}}));
}
