#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

enum class Mode { browser_bridge, tool_server, installer, uninstaller, help, version, menu_bar, pull_job_writer };

/// Whether the menu-bar application opens its window at start (not when started at login).
enum class StartWindow { shown, hidden };

struct ModeChoice {
    Mode mode = Mode::menu_bar;
    std::optional<std::string> extension_id;  ///< installer only: the argument after the flag
    StartWindow window = StartWindow::shown;  ///< menu-bar application only
};

/// Picks the mode from the arguments after the program name. Arguments are compared as raw
/// bytes, so text that is not UTF-8 simply matches nothing.
[[nodiscard]] ModeChoice select_mode(std::span<const std::string_view> args);

}  // namespace orvane
