#pragma once

#include "menu_bar/module_api.h"
#include "menu_bar/module_loader.hpp"

namespace menu_bar {

/// What the executable lends the menu-bar module: the sync server, the start-at-login choice
/// (kept by the platform layer), the status window's facts and the diagnostics channel.
[[nodiscard]] OrvaneMenuBarHooks module_hooks(StartWindow window);

}  // namespace menu_bar
