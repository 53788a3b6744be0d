// The module's entry point, looked up by name by the executable's menu-bar mode.
#include "lib/app_config.hpp"
#include "lib/menu_bar_app.hpp"
#include "lib/platform/display.hpp"
#include "main/menu_bar_api.h"

#include <fmt/format.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

namespace {

// Toolkit complaints go to standard error as single lines, never into a dialog box that would
// block a menu-bar application nobody is looking at.
void report_toolkit_assertion(const wxString& file, int line, const wxString& /*func*/, const wxString& cond,
                              const wxString& msg) {
    fmt::print(stderr, "[orvane-helper] toolkit assertion failed: {} {} ({}:{})\n", cond.utf8_string(),
               msg.utf8_string(), file.utf8_string(), line);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvane_menu_bar_run(const OrvaneMenuBarHooks* hooks) {
    if (auto display = menu_bar::prepare_display(); !display) {
        fmt::print(stderr, "[orvane-helper] {}\n", display.error());
        return 1;
    }
    auto config = menu_bar::build_app_config_on_large_stack();
    if (!config) {
        fmt::print(stderr, "[orvane-helper] cannot build the application's configuration: {}\n", config.error());
        return 101;
    }

    wxSetAssertHandler(report_toolkit_assertion);
    delete wxLog::SetActiveTarget(new wxLogStderr());

    std::string failure;
    const menu_bar::StartSyncServer start_sync_server = hooks != nullptr ? hooks->start_sync_server : nullptr;
    // The toolkit takes ownership of the application object and deletes it when it ends.
    wxApp::SetInstance(new menu_bar::MenuBarApp(std::move(*config), start_sync_server, failure));
    int argc = 1;
    char program[] = "orvane-helper";
    char* argv[] = {program, nullptr};
    const int status = wxEntry(argc, argv);
    if (!failure.empty()) {
        fmt::print(stderr, "[orvane-helper] cannot start the menu-bar application: {}\n", failure);
        return 1;
    }
    return status;
}
