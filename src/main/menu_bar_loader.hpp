#pragma once

#include "main/menu_bar_api.h"

namespace orvane {

/// Loads the menu-bar module that sits beside the executable and runs the application.
/// The GUI libraries are only ever loaded here, so the other modes start without them.
/// Returns the process exit status.
[[nodiscard]] int run_menu_bar(const OrvaneMenuBarHooks& hooks);

}  // namespace orvane
