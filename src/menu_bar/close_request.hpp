#pragma once

// What a request to close does: plain logic, kept apart from the toolkit so that it can be
// checked without a display.

namespace menu_bar {

/// What a close request from the window itself does to the main window.
enum class CloseAction {
    hide,  ///< the application lives on in the tray
    quit,  ///< no tray shows the icon: a hidden window could not be brought back
};

/// Where a request to close came from.
enum class CloseOrigin {
    window,       ///< the window's own close: its title-bar button, the close shortcut, the window manager
    application,  ///< the application as a whole: Quit from the Dock or the application menu, logout, restart, shutdown
    forced,       ///< a close that cannot be refused (the toolkit tearing down)
};

enum class CloseOutcome {
    hide_window,       ///< the window goes out of sight, the application stays
    quit_application,  ///< the application ends, with status 0
};

/// Only the window's own close may hide it instead. A quit of the application, and above all
/// the end of the session, is never refused: refusing it would cancel the user's logout.
[[nodiscard]] constexpr CloseOutcome close_outcome(CloseOrigin origin, CloseAction action) noexcept {
    if (origin == CloseOrigin::window && action == CloseAction::hide) return CloseOutcome::hide_window;
    return CloseOutcome::quit_application;
}

}  // namespace menu_bar
