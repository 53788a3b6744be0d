/*
 * Loads a GUI module from beside the executable at run time and calls its entry point, so the GUI
 * libraries load only in the modes that use them. find_entry turns each failed step into one
 * diagnostic line and returns null, which both runners map to exit status 1.
 */
#include "menu_bar/module_loader.hpp"
#include "shared/diagnostics.hpp"

#include "menu_bar/module_api.h"
#include "platform/paths.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace menu_bar {

namespace {

// The module's entry point, or null after saying why there is none.
void* find_entry(const char* module, const char* name) {
    const auto entry = platform::module_entry_beside_executable(module, name);
    if (!entry) {
        // Each failing step (locating the file, loading it, finding the symbol) gets its own
        // sentence.
        switch (entry.error().step) {
            case platform::ModuleStep::locate: shared::diagnostic("cannot locate the menu-bar module: {}", entry.error().text); break;
            case platform::ModuleStep::load: shared::diagnostic("cannot load the menu-bar module: {}", entry.error().text); break;
            case platform::ModuleStep::find_entry:
                shared::diagnostic("the menu-bar module has no entry point: {}", entry.error().text);
                break;
        }
        return nullptr;
    }
    return *entry;
}

}  // namespace

int run_menu_bar(const OrvaneMenuBarHooks& hooks) {
    void* entry = find_entry("orvane-menubar.so", ORVANE_MENU_BAR_ENTRY);
    if (entry == nullptr) return 1;
    // The hooks are passed by address and need to stay valid only until the entry point returns.
    return reinterpret_cast<OrvaneMenuBarEntry>(entry)(&hooks);
}

int run_status_window() {
    void* entry = find_entry("orvane-window.so", ORVANE_STATUS_WINDOW_ENTRY);
    if (entry == nullptr) return 1;
    OrvaneStatusWindowHooks hooks{};
    // A lambda without captures, so it converts to the plain function pointer the hooks hold.
    hooks.diagnostic = [](const char* line) { shared::write_diagnostic(line); };
    hooks.channel_fd = ORVANE_STATUS_WINDOW_FD;
    return reinterpret_cast<OrvaneStatusWindowEntry>(entry)(&hooks);
}

}  // namespace menu_bar
