// cleanupDesktop through the real binary: only the JSON value true makes a dry run.
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include "shared/json/json.hpp"

#include <gtest/gtest.h>

using shared::Json;
using test_support::write_text;

namespace fs = std::filesystem;

namespace {

// Sends one raw request line to the bridge binary, with HOME pointing at `home`, and returns its
// only reply. A reply count other than one fails the test, and an empty reply list gives a null
// Json.
Json cleanup_reply(const fs::path& home, std::string_view request) {
    shared::ChildProcess::Options options;
    // HOME is the only input the bridge has for finding the desktop, so each call cleans just this
    // temporary folder.
    options.env_overrides.push_back("HOME=" + home.string());
    const auto exchange = test_support::exchange_with_bridge(std::vector<std::string>{std::string(request)}, options);
    EXPECT_EQ(exchange.replies.size(), 1u) << request;
    return exchange.replies.empty() ? Json() : exchange.replies[0];
}

}  // namespace

// Each request is a raw string so the exact JSON type of dryRun reaches the bridge. Only the
// boolean true gives a preview; the string "true", the number 1, null args and missing args all
// run for real.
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
        // A fresh home for each case, because a real run moves photo.jpg and would leave the next
        // case nothing to organize.
        test_support::TempDir dir;
        const auto home = fs::canonical(dir.path());
        write_text(home / "Desktop/photo.jpg", "jpg");
        const auto reply = cleanup_reply(home, c.request);
        EXPECT_EQ(reply["ok"], true) << c.request;
        EXPECT_EQ(reply["id"], 1);
        EXPECT_EQ(reply["result"]["dryRun"], c.dry_run) << c.request;
        EXPECT_EQ(reply["result"]["message"], c.dry_run ? "Preview: would organize 1 items." : "Organized 1 items.");
        // photo.jpg stays on the desktop only in a preview, and reaches _Images only in a real
        // run.
        EXPECT_EQ(fs::exists(home / "Desktop/photo.jpg"), c.dry_run) << c.request;
        EXPECT_EQ(fs::exists(home / "Desktop/_Images/photo.jpg"), !c.dry_run) << c.request;
    }
}

// This home has no Desktop folder, so cleanup fails. The bridge still answers with ok false, the
// request's own id, and the error text prefixed with the method name.
TEST(CleanupBridge, FailuresAreWrapped) {
    test_support::TempDir dir;
    const auto home = fs::canonical(dir.path());
    const auto reply = cleanup_reply(home, R"({"id":4,"method":"cleanupDesktop","args":{"dryRun":true}})");
    EXPECT_EQ(reply, (Json{{"ok", false}, {"id", 4}, {"error", "cleanupDesktop failed: not a directory: " + (home / "Desktop").string()}}));
}

// Preview and real run are separate bridge calls, and both must treat the long name the same way.
// b.txt still moves, so one item is skipped and one is organized.
TEST(CleanupBridge, ANameWithNoRoomForANumberIsSkippedInPreviewAndRunAlike) {
    test_support::TempDir dir;
    const auto home = fs::canonical(dir.path());
    const std::string long_name = std::string(249, 'n') + ".txt";  // 253 bytes; "(1)" makes it 257
    write_text(home / "Desktop/_Docs" / long_name, "already there");
    write_text(home / "Desktop" / long_name, "stays");
    write_text(home / "Desktop/b.txt", "b");
    const auto preview = cleanup_reply(home, R"({"id":1,"method":"cleanupDesktop","args":{"dryRun":true}})");
    // No args at all, so this is a real run, as the first test shows.
    const auto done = cleanup_reply(home, R"({"id":2,"method":"cleanupDesktop"})");
    ASSERT_EQ(done["ok"], true) << done;
    EXPECT_EQ(preview["result"]["planned"], done["result"]["planned"]);
    EXPECT_EQ(preview["result"]["summary"], done["result"]["summary"]);
    EXPECT_EQ(done["result"]["summary"]["skipped"], 1);
    EXPECT_EQ(done["result"]["message"], "Organized 1 items.");
    EXPECT_EQ(test_support::read_text(home / "Desktop" / long_name), "stays");
    EXPECT_EQ(test_support::read_text(home / "Desktop/_Docs/b.txt"), "b");
}
