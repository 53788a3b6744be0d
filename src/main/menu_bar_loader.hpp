#pragma once

#include "main/menu_bar_api.h"

namespace orvane {

/// Loads the menu-bar module that sits beside the executable and runs the application.
/// The GUI libraries are only ever loaded here, so the other modes start without them.
/// Returns the process exit status.
[[nodiscard]] int run_menu_bar(const OrvaneMenuBarHooks& hooks);

/// Loads the status window's module beside the executable and shows the menu-bar application's
/// window for it, as long as it asks (see OrvaneStatusWindowHooks). Returns the exit status.
[[nodiscard]] int run_status_window();

}  // namespace orvane
