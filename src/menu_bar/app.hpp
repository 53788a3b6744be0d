#pragma once

#include "menu_bar/app_config.hpp"
#include "menu_bar/window_host.hpp"
#include "menu_bar/platform/system_app.hpp"
#include "menu_bar/platform/tray_icon.hpp"
#include "menu_bar/services.hpp"

#include <wx/iconbndl.h>
#include <wx/timer.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace menu_bar {

/// The application: the main window (in a process of its own) at start, then the setup step (menu, sync server, tray
/// icon), then the toolkit's event loop until it quits (`quit_application`).
class MenuBarApp final : public platform::SystemApp {
public:
    /// A start-up failure is described in `failure`, which outlives the application object
    /// (the toolkit deletes that one).
    MenuBarApp(AppConfig config, Services services, InitialWindow initial_window, std::string& failure);

    bool OnInit() override;
    int OnExit() override;

    /// The one way the application ends; see `quit_application`.
    void quit(std::string_view cause);
    /// The user asked for the window.
    void show_window_on_request();

private:
    bool on_application_quit() override;
    void on_system_exit() override;
    void on_reopen() override;

    [[nodiscard]] std::expected<void, std::string> setup();
    void on_menu_item(std::string_view item_id);
    void on_tray_presence(platform::TrayPresence now);
    void on_tray_wait_over();
    void check_api();
    void toggle_start_at_login();

    AppConfig config_;
    Services services_;
    InitialWindow initial_window_;
    std::string& failure_;
    wxIconBundle icons_;
    std::unique_ptr<WindowHost> window_;
    std::unique_ptr<platform::TrayIcon> tray_;
    bool tray_missing_ = false;
    /// A tray has shown the icon at some time since the start.
    bool tray_seen_ = false;
    /// The user was told that no tray shows the icon (and is told when one does again).
    bool said_tray_missing_ = false;
    /// The window is up only because no tray appeared in time; a tray that comes hides it.
    bool shown_for_lack_of_tray_ = false;
    bool quitting_ = false;
    /// Started at login, the panel may come up after the application: how long it has.
    wxTimer tray_wait_;
    wxTimer api_check_;
    std::string api_offline_;
};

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
