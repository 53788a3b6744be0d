#include "main/menu_bar_loader.hpp"
#include "shared/diagnostics.hpp"

#include "main/menu_bar_api.h"
#include "platform/paths.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>

namespace orvane {

int run_menu_bar(const OrvaneMenuBarHooks& hooks) {
    const auto executable = platform::executable_path();
    if (!executable) {
        shared::diagnostic("cannot locate the menu-bar module: {}", executable.error());
        return 1;
    }
    const auto module_path = executable->parent_path() / "orvane-menubar.so";
    void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        shared::diagnostic("cannot load the menu-bar module: {}", ::dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<OrvaneMenuBarEntry>(::dlsym(module, ORVANE_MENU_BAR_ENTRY));
    if (entry == nullptr) {
        shared::diagnostic("the menu-bar module has no entry point: {}", ::dlerror());
        return 1;
    }
    // The module stays loaded until the process ends: its static objects live that long.
    return entry(&hooks);
}

}  // namespace orvane
