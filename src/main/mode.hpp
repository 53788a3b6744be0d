#pragma once

#include "menu_bar/module_loader.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

enum class Mode {
    browser_bridge,
    tool_server,
    installer,
    uninstaller,
    host_check,
    help,
    version,
    menu_bar,
    pull_job_writer,
    status_window
};

using menu_bar::StartWindow;

struct ModeChoice {
    Mode mode = Mode::menu_bar;
    std::optional<std::string> extension_id;  ///< installer only: the first argument after the flag that is no option
    StartWindow window = StartWindow::shown;  ///< menu-bar application only
    /// Installer only: the profile folder named by "--user-data-dir DIR" or "--user-data-dir=DIR".
    std::optional<std::string> user_data_dir;
};

/// Picks the mode from the arguments after the program name. Arguments are compared as raw
/// bytes, so text that is not UTF-8 simply matches nothing.
[[nodiscard]] ModeChoice select_mode(std::span<const std::string_view> args);

}  // namespace orvane
