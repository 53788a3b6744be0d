#pragma once

#include "lib/app_config.hpp"
#include "lib/window_host.hpp"
#include "lib/platform/system_app.hpp"
#include "lib/platform/tray_icon.hpp"
#include "lib/services.hpp"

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
class MenuBarApp final : public SystemApp {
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
    void on_tray_presence(TrayPresence now);
    void on_tray_wait_over();
    void check_api();
    void toggle_start_at_login();

    AppConfig config_;
    Services services_;
    InitialWindow initial_window_;
    std::string& failure_;
    wxIconBundle icons_;
    std::unique_ptr<WindowHost> window_;
    std::unique_ptr<TrayIcon> tray_;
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

}  // namespace menu_bar
