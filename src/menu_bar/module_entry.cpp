/*
 * Starts a GUI module in two phases: start_module routes diagnostic lines, checks the display and
 * builds the configuration before any toolkit code runs; run_toolkit then redirects toolkit
 * assertions and logs, installs the application and runs the toolkit's loop.
 */
#include "menu_bar/module_entry.hpp"

#include "menu_bar/diagnostic.hpp"

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/log.h>

namespace menu_bar {
namespace {

// Turns a toolkit assertion into one diagnostic line instead of the toolkit's own report; the
// function name is dropped.
void report_toolkit_assertion(const wxString& file, int line, const wxString& /*func*/, const wxString& cond, const wxString& msg) {
    diagnostic("toolkit assertion failed: {} {} ({}:{})", cond.utf8_string(), msg.utf8_string(), file.utf8_string(), line);
}

}  // namespace

std::expected<AppConfig, int> start_module(void (*writer)(const char* line), platform::GraphicsUse graphics) {
    set_diagnostic_writer(writer);
    if (auto display = platform::prepare_display(graphics); !display) {
        diagnostic("{}", display.error());
        return std::unexpected(1);
    }
    auto config = build_app_config_on_large_stack();
    if (!config) {
        diagnostic("cannot build the application's configuration: {}", config.error());
        return std::unexpected(101);
    }
    return std::move(*config);
}

int run_toolkit(const std::function<wxApp*()>& make_app, const std::string& failure, std::string_view failed) {
    wxSetAssertHandler(report_toolkit_assertion);
    // SetActiveTarget hands back the previous log target, which is deleted here.
    delete wxLog::SetActiveTarget(new wxLogStderr());
    wxApp::SetInstance(make_app());
    int argc = 1;
    char program[] = "orvane-helper";
    char* argv[] = {program, nullptr};
    const int status = wxEntry(argc, argv);
    // The application writes into `failure` while wxEntry runs, so it is read only after the loop
    // returns.
    if (!failure.empty()) {
        diagnostic("{}: {}", failed, failure);
        return 1;
    }
    return status;
}

}  // namespace menu_bar
