#include "installer/installer.hpp"
#include "main/menu_bar_loader.hpp"
#include "main/mode.hpp"
#include "mcp_server/server.hpp"
#include "native_host/bridge.hpp"
#include "shared/outgoing.hpp"
#include "sync_server/background.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

int run_installer(const std::optional<std::string>& extension_id) {
    const auto written = installer::install_native_messaging_host(extension_id);
    if (!written) {
        (void)shared::write_outgoing(STDERR_FILENO, fmt::format("Install failed: {}\n", written.error()));
        return 1;
    }
    std::string out = "Native messaging host manifest installed at:\n";
    for (const auto& path : *written) out += fmt::format("  {}\n", path);
    out += "\nNext: load the Orvane New Tab extension in your browser,\n";
    out += "then open a new tab. The helper should appear online.\n";
    (void)shared::write_outgoing(STDOUT_FILENO, std::move(out));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A vanished reader is an ordinary write error in every mode, never a reason to die.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto choice = orvane::select_mode(args);
    switch (choice.mode) {
        case orvane::Mode::browser_bridge: native_host::run(); return 0;
        case orvane::Mode::tool_server: mcp_server::run(); return 0;
        case orvane::Mode::installer: return run_installer(choice.extension_id);
        case orvane::Mode::menu_bar: {
            const OrvaneMenuBarHooks hooks{&sync_server::start_in_background};
            return orvane::run_menu_bar(hooks);
        }
    }
    return 0;
}
