#include "main/mode.hpp"

#include <gtest/gtest.h>

#include <vector>

using orvane::Mode;

TEST(ModeSelection, FollowsTheArgumentRulesInOrder) {
    struct Case {
        std::vector<std::string_view> args;
        Mode mode;
        std::optional<std::string> id;
    } cases[] = {
        {{}, Mode::menu_bar, {}},
        {{"--mcp"}, Mode::tool_server, {}},
        {{"--mcp", "extra", "more"}, Mode::tool_server, {}},
        {{"--MCP"}, Mode::menu_bar, {}},
        {{"--mcp=1"}, Mode::menu_bar, {}},
        {{" --mcp"}, Mode::menu_bar, {}},
        {{"--install-nm-host"}, Mode::installer, {}},
        {{"--install-nm-host", "abc", "ignored"}, Mode::installer, std::string("abc")},
        {{"--install-nm-host", "chrome-extension://abc/"}, Mode::browser_bridge, {}},
        {{"--mcp", "chrome-extension://abc/"}, Mode::browser_bridge, {}},
        {{"--unknown", "chrome-extension://abc/"}, Mode::browser_bridge, {}},
        {{"chrome-extension://"}, Mode::browser_bridge, {}},
        {{"chrome-extension:/"}, Mode::menu_bar, {}},
        {{"Chrome-extension://abc/"}, Mode::menu_bar, {}},
        {{"--install-nm-host", "\xff\xfe"}, Mode::installer, std::string("\xff\xfe")},
        {{"\xff", "--mcp"}, Mode::menu_bar, {}},
        {{"--help"}, Mode::help, {}},
        {{"--help", "chrome-extension://abc/"}, Mode::browser_bridge, {}},
        {{"--version", "extra"}, Mode::version, {}},
        {{"--uninstall-nm-host"}, Mode::uninstaller, {}},
        {{"--HELP"}, Mode::menu_bar, {}},
        {{"-h"}, Mode::menu_bar, {}},
        {{"--background"}, Mode::menu_bar, {}},
        // The pull's job file writer: only the flag alone, and never over the browser's origin.
        {{"--ollama-pull-job-writer"}, Mode::pull_job_writer, {}},
        {{"--ollama-pull-job-writer", "extra"}, Mode::menu_bar, {}},
        {{"--ollama-pull-job-writer", "chrome-extension://abc/"}, Mode::browser_bridge, {}},
    };
    for (const auto& c : cases) {
        const auto choice = orvane::select_mode(c.args);
        EXPECT_EQ(choice.mode, c.mode) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(choice.extension_id, c.id);
        const bool background = !c.args.empty() && c.args[0] == "--background";
        EXPECT_EQ(choice.window, background ? orvane::StartWindow::hidden : orvane::StartWindow::shown);
    }
}

// The self-test, and the installer's profile folder as "--user-data-dir DIR" or "=DIR", before
// or after the extension id; a further argument is still ignored.
TEST(ModeSelection, HostCheckAndTheInstallersProfileFolder) {
    struct Case {
        std::vector<std::string_view> args;
        Mode mode;
        std::optional<std::string> id;
        std::optional<std::string> user_data_dir;
    } cases[] = {
        {{"--check-nm-host"}, Mode::host_check, {}, {}},
        {{"--check-nm-host", "chrome-extension://abc/"}, Mode::browser_bridge, {}, {}},
        {{"--install-nm-host", "--user-data-dir", "/p"}, Mode::installer, {}, std::string("/p")},
        {{"--install-nm-host", "--user-data-dir=/p q"}, Mode::installer, {}, std::string("/p q")},
        {{"--install-nm-host", "abc", "--user-data-dir", "/p", "ignored"}, Mode::installer, std::string("abc"), std::string("/p")},
        {{"--install-nm-host", "--user-data-dir", "/p", "abc"}, Mode::installer, std::string("abc"), std::string("/p")},
        {{"--install-nm-host", "--user-data-dir="}, Mode::installer, {}, std::string()},
        // Without its folder the option is no option: the installer refuses it as an id.
        {{"--install-nm-host", "--user-data-dir"}, Mode::installer, std::string("--user-data-dir"), {}},
    };
    for (const auto& c : cases) {
        const auto choice = orvane::select_mode(c.args);
        EXPECT_EQ(choice.mode, c.mode) << c.args.back();
        EXPECT_EQ(choice.extension_id, c.id) << c.args.back();
        EXPECT_EQ(choice.user_data_dir, c.user_data_dir) << c.args.back();
    }
}
