// The module's entry point, looked up by name by the executable's menu-bar mode.
#include "menu_bar/app_config.hpp"
#include "menu_bar/menu_bar_app.hpp"
#include "menu_bar/services.hpp"
#include "menu_bar/platform/display.hpp"
#include "menu_bar/platform/single_instance.hpp"
#include "menu_bar/menu_bar_api.h"
#include "menu_bar/diagnostic.hpp"

#include <fmt/format.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

namespace {

// Toolkit complaints go to standard error as single lines, never into a dialog box that would
// block a menu-bar application nobody is looking at.
void report_toolkit_assertion(const wxString& file, int line, const wxString& /*func*/, const wxString& cond, const wxString& msg) {
    menu_bar::diagnostic("toolkit assertion failed: {} {} ({}:{})", cond.utf8_string(), msg.utf8_string(), file.utf8_string(), line);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvane_menu_bar_run(const OrvaneMenuBarHooks* hooks) {
    if (hooks != nullptr) menu_bar::set_diagnostic_writer(hooks->diagnostic);
    if (auto display = menu_bar::platform::prepare_display(menu_bar::platform::GraphicsUse::plain); !display) {
        menu_bar::diagnostic("{}", display.error());
        return 1;
    }
    auto config = menu_bar::build_app_config_on_large_stack();
    if (!config) {
        menu_bar::diagnostic("cannot build the application's configuration: {}", config.error());
        return 101;
    }

    // One copy per session: a later start brings the running copy's window forward and ends;
    // one at login (--background) ends without a word, the running copy being what it would start.
    const bool hidden = hooks != nullptr && hooks->start_hidden != 0;
    auto claim = menu_bar::platform::claim_single_instance(
        config->identity.identifier, hidden ? menu_bar::platform::ActivateRunning::no : menu_bar::platform::ActivateRunning::yes,
        [] { menu_bar::bring_window_forward(); });
    if (!claim) {
        if (hidden) return 0;
        if (!claim.error().problem.empty()) {
            menu_bar::diagnostic("another copy of the application runs, but it could not be brought forward: {}", claim.error().problem);
            return 1;
        }
        menu_bar::diagnostic("the application runs already: its window is brought forward");
        return 0;
    }

    wxSetAssertHandler(report_toolkit_assertion);
    delete wxLog::SetActiveTarget(new wxLogStderr());

    std::string failure;
    menu_bar::Services services;
    if (hooks != nullptr) services = menu_bar::services_from(*hooks);
    // The toolkit takes ownership of the application object and deletes it when it ends.
    const auto initial_window = hidden ? menu_bar::InitialWindow::hidden : menu_bar::InitialWindow::shown;
    wxApp::SetInstance(new menu_bar::MenuBarApp(std::move(*config), std::move(services), initial_window, failure));
    int argc = 1;
    char program[] = "orvane-helper";
    char* argv[] = {program, nullptr};
    const int status = wxEntry(argc, argv);
    if (!failure.empty()) {
        menu_bar::diagnostic("cannot start the menu-bar application: {}", failure);
        return 1;
    }
    return status;
}
