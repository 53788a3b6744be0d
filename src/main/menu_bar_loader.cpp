#include "main/menu_bar_loader.hpp"
#include "shared/diagnostics.hpp"

#include "main/menu_bar_api.h"
#include "platform/paths.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace orvane {

int run_menu_bar(const OrvaneMenuBarHooks& hooks) {
    const auto entry = platform::module_entry_beside_executable("orvane-menubar.so", ORVANE_MENU_BAR_ENTRY);
    if (!entry) {
        switch (entry.error().step) {
            case platform::ModuleStep::locate: shared::diagnostic("cannot locate the menu-bar module: {}", entry.error().text); break;
            case platform::ModuleStep::load: shared::diagnostic("cannot load the menu-bar module: {}", entry.error().text); break;
            case platform::ModuleStep::find_entry:
                shared::diagnostic("the menu-bar module has no entry point: {}", entry.error().text);
                break;
        }
        return 1;
    }
    return reinterpret_cast<OrvaneMenuBarEntry>(*entry)(&hooks);
}

}  // namespace orvane
