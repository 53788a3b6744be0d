#include "main/mode.hpp"

#include "menu_bar/module_api.h"
#include "native_host/pull_job_writer.hpp"

#include <algorithm>

namespace orvane {

namespace {

constexpr std::string_view user_data_dir_option = "--user-data-dir";

// The installer takes an extension id and, for a browser started with a profile folder of its
// own, that folder; any further argument is ignored.
ModeChoice installer_choice(std::span<const std::string_view> rest) {
    ModeChoice choice{Mode::installer, std::nullopt};
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto arg = rest[i];
        if (arg == user_data_dir_option && i + 1 < rest.size()) {
            choice.user_data_dir = std::string(rest[++i]);
        } else if (arg.starts_with(user_data_dir_option) && arg.size() > user_data_dir_option.size() &&
                   arg[user_data_dir_option.size()] == '=') {
            choice.user_data_dir = std::string(arg.substr(user_data_dir_option.size() + 1));
        } else if (!choice.extension_id) {
            choice.extension_id = std::string(arg);
        }
    }
    return choice;
}

}  // namespace

ModeChoice select_mode(std::span<const std::string_view> args) {
    if (args.empty()) return {};
    // The browser passes the calling origin, not always first; it wins over any flag.
    const auto is_origin = [](std::string_view a) { return a.starts_with("chrome-extension://"); };
    if (std::ranges::any_of(args, is_origin)) return {Mode::browser_bridge, std::nullopt};
    const auto first = args[0];
    if (first == "--mcp") return {Mode::tool_server, std::nullopt};
    if (first == "--install-nm-host") return installer_choice(args.subspan(1));
    if (first == "--check-nm-host") return {Mode::host_check, std::nullopt};
    if (first == "--uninstall-nm-host") return {Mode::uninstaller, std::nullopt};
    if (first == "--help") return {Mode::help, std::nullopt};
    if (first == "--version") return {Mode::version, std::nullopt};
    if (first == "--background") return {Mode::menu_bar, std::nullopt, StartWindow::hidden};
    // Not for people: the bridge starts this program so to keep a model pull's job file.
    if (first == native_host::pull_job_writer_flag && args.size() == 1) return {Mode::pull_job_writer, std::nullopt};
    // Not for people either: the menu-bar application starts its status window so.
    if (first == ORVANE_STATUS_WINDOW_FLAG && args.size() == 1) return {Mode::status_window, std::nullopt};
    return {};
}

}  // namespace orvane
