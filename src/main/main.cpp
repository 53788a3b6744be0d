#include "main/commands.hpp"
#include "menu_bar/module_loader.hpp"
#include "menu_bar/app_log.hpp"
#include "menu_bar/hooks.hpp"
#include "main/mode.hpp"
#include "mcp_server/server.hpp"
#include "native_host/bridge.hpp"
#include "native_host/pull_job_writer.hpp"
#include "shared/diagnostics.hpp"
#include "shared/log_file.hpp"

#include <fmt/format.h>

#include <csignal>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    // A vanished reader is an ordinary write error in every mode, never a reason to die; so
    // is a write past the file-size limit (EFBIG), which would otherwise kill the process
    // halfway through an apply or a store write.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto choice = orvane::select_mode(args);
    switch (choice.mode) {
        case orvane::Mode::browser_bridge: native_host::run(); return 0;
        case orvane::Mode::tool_server: mcp_server::run(); return 0;
        case orvane::Mode::installer: return orvane::run_installer(choice.extension_id, choice.user_data_dir);
        case orvane::Mode::host_check: return orvane::run_host_check();
        case orvane::Mode::uninstaller: return orvane::run_uninstaller();
        case orvane::Mode::help: return orvane::print_help();
        case orvane::Mode::version: return orvane::print_version();
        case orvane::Mode::pull_job_writer: return native_host::run_pull_job_writer();
        case orvane::Mode::status_window: return menu_bar::run_status_window();
        case orvane::Mode::menu_bar: {
            const auto log = menu_bar::start_app_log(choice.window);
            const OrvaneMenuBarHooks hooks = menu_bar::module_hooks(choice.window);
            const int status = menu_bar::run_menu_bar(hooks);
            if (log) log->append(fmt::format("ended with status {}", status));
            return status;
        }
    }
    return 0;
}
