// The module's entry point, looked up by name by the executable's menu-bar mode.
#include "menu_bar/app.hpp"
#include "menu_bar/diagnostic.hpp"
#include "menu_bar/module_api.h"
#include "menu_bar/module_entry.hpp"
#include "menu_bar/platform/single_instance.hpp"
#include "menu_bar/services.hpp"

#include <string>
#include <utility>

extern "C" __attribute__((visibility("default"))) int orvane_menu_bar_run(const OrvaneMenuBarHooks* hooks) {
    auto config = menu_bar::start_module(hooks != nullptr ? hooks->diagnostic : nullptr, menu_bar::platform::GraphicsUse::plain);
    if (!config) return config.error();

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

    std::string failure;
    menu_bar::Services services;
    if (hooks != nullptr) services = menu_bar::services_from(*hooks);
    const auto initial_window = hidden ? menu_bar::InitialWindow::hidden : menu_bar::InitialWindow::shown;
    return menu_bar::run_toolkit([&] { return new menu_bar::MenuBarApp(std::move(*config), std::move(services), initial_window, failure); },
                                 failure, "cannot start the menu-bar application");
}
