#pragma once

#include "menu_bar/menu_bar_api.h"
#include "menu_bar/menu_bar_loader.hpp"

namespace menu_bar {

/// What the executable lends the menu-bar module: the sync server, the start-at-login choice
/// (kept by the platform layer), the status window's facts and the diagnostics channel.
[[nodiscard]] OrvaneMenuBarHooks menu_bar_hooks(StartWindow window);

}  // namespace menu_bar
