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
