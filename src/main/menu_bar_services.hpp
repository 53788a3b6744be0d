#pragma once

#include "main/menu_bar_api.h"
#include "main/mode.hpp"

namespace orvane {

/// What the executable lends the menu-bar module: the sync server, the start-at-login choice
/// (kept by the platform layer), the status window's facts and the diagnostics channel.
[[nodiscard]] OrvaneMenuBarHooks menu_bar_hooks(StartWindow window);

}  // namespace orvane
