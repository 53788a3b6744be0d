#pragma once

#include "menu_bar/module_api.h"

namespace menu_bar {

/// Whether the menu-bar application opens its window at start (not when started at login).
enum class StartWindow { shown, hidden };

/// Loads the menu-bar module that sits beside the executable and runs the application.
/// The GUI libraries are only ever loaded here, so the other modes start without them.
/// Returns the process exit status.
[[nodiscard]] int run_menu_bar(const OrvaneMenuBarHooks& hooks);

/// Loads the status window's module beside the executable and shows the menu-bar application's
/// window for it, as long as it asks (see OrvaneStatusWindowHooks). Returns the exit status.
[[nodiscard]] int run_status_window();

}  // namespace menu_bar
