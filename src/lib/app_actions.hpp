#pragma once

#include <string_view>

namespace menu_bar {

/// Ends the application, the one way it ends whatever asks: the tray's "Quit", its shortcut,
/// closing the window when no tray can show the icon, a termination signal, the end of the
/// session. The sync server is stopped in order first (a save in progress completes), then the
/// event loop ends and the application returns status 0. `cause` is said on the diagnostics
/// channel (standard error and the log) when it is not the user's own choice; empty for "Quit".
/// Call it on the GUI thread; a second call while quitting does nothing.
void quit_application(std::string_view cause);

/// Shows the main window because the user asked for it (tray, menu, a second start of the
/// program): shown, not minimized, focused.
void bring_window_forward();

}  // namespace menu_bar
