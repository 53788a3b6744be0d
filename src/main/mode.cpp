#include "main/mode.hpp"

#include "native_host/pull_job_writer.hpp"

#include <algorithm>

namespace orvane {

ModeChoice select_mode(std::span<const std::string_view> args) {
    if (args.empty()) return {};
    // The browser passes the calling origin, not always first; it wins over any flag.
    const auto is_origin = [](std::string_view a) { return a.starts_with("chrome-extension://"); };
    if (std::ranges::any_of(args, is_origin)) return {Mode::browser_bridge, std::nullopt};
    const auto first = args[0];
    if (first == "--mcp") return {Mode::tool_server, std::nullopt};
    if (first == "--install-nm-host") {
        ModeChoice choice{Mode::installer, std::nullopt};
        if (args.size() > 1) choice.extension_id = std::string(args[1]);
        return choice;
    }
    if (first == "--uninstall-nm-host") return {Mode::uninstaller, std::nullopt};
    if (first == "--help") return {Mode::help, std::nullopt};
    if (first == "--version") return {Mode::version, std::nullopt};
    if (first == "--background") return {Mode::menu_bar, std::nullopt, StartWindow::hidden};
    // Not for people: the bridge starts this program so to keep a model pull's job file.
    if (first == native_host::pull_job_writer_flag && args.size() == 1) return {Mode::pull_job_writer, std::nullopt};
    return {};
}

}  // namespace orvane
