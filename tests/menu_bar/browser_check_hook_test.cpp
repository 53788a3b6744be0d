// What the status window's "Check browsers" button receives: the self-test's lines and whether
// every installed browser works, as one JSON object.
#include "menu_bar/hooks.hpp"

#include "support/helper_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include "shared/json/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Calls the hook with a callback that copies the text it gets into the local string through the
// context pointer, then parses it; value() assumes the text was valid JSON.
shared::Json check(const OrvaneMenuBarHooks& hooks) {
    std::string json;
    // If the callback runs more than once, only the last text is kept, since each call assigns.
    hooks.check_browsers([](const char* text, void* context) { *static_cast<std::string*>(context) = text; }, &json);
    return shared::parse_json(json).value();
}

}  // namespace

TEST(BrowserCheckHook, GivesTheSelfTestsLinesAndOutcome) {
    test_support::TempDir dir;
    const auto home = dir.path() / "home", bin = dir.path() / "bin";
    fs::create_directories(home);
    fs::create_directories(bin);
    // An empty executable shell script in bin is the only browser the check can find, because PATH
    // below holds only bin.
    test_support::write_text(bin / "google-chrome", "#!/bin/sh\n");
    fs::permissions(bin / "google-chrome", fs::perms::owner_all);
    test_support::ScopedEnv home_env("HOME", home.string());
    test_support::ScopedEnv path("PATH", bin.string());
    // Unsetting XDG_CONFIG_HOME keeps the host's value out of the lookup, leaving configuration
    // under the temporary HOME.
    test_support::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const auto hooks = menu_bar::module_hooks(menu_bar::StartWindow::shown);
    ASSERT_NE(hooks.check_browsers, nullptr);

    // Before any install the whole list is exactly Chrome's line, and the outcome is false.
    const auto before = check(hooks);
    EXPECT_EQ(before["ok"], false);
    EXPECT_EQ(before["lines"], shared::Json::array({"Chrome: no manifest (run orvane-helper --install-nm-host)"}));

    // Installed by the real program, Chrome reaches it.
    ASSERT_EQ(
        test_support::run_helper({"--install-nm-host"}, {}, {.env_overrides = {"HOME=" + home.string(), "PATH=" + bin.string()}}).status,
        0);
    const auto after = check(hooks);
    EXPECT_EQ(after["ok"], true) << after.dump();
    EXPECT_EQ(after["lines"][0], "Chrome: working");
    EXPECT_EQ(after["lines"][1], "Chromium: working (browser not installed)");
}
