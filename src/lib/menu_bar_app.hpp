#pragma once

#include "lib/app_config.hpp"
#include "lib/main_window.hpp"
#include "lib/platform/system_app.hpp"
#include "lib/platform/tray_icon.hpp"
#include "lib/services.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace menu_bar {

/// The application: the main window at start, then the setup step (menu, sync server, tray
/// icon), then the toolkit's event loop until "Quit".
class MenuBarApp final : public SystemApp {
public:
    /// A start-up failure is described in `failure`, which outlives the application object
    /// (the toolkit deletes that one).
    MenuBarApp(AppConfig config, Services services, InitialWindow initial_window, std::string& failure);

    bool OnInit() override;
    int OnExit() override;

private:
    bool on_application_quit() override;
    void on_system_exit() override;
    void on_reopen() override;

    [[nodiscard]] std::expected<void, std::string> setup();
    void on_menu_item(std::string_view item_id);
    void on_tray_presence(TrayPresence now);
    void toggle_start_at_login();
    void quit();

    AppConfig config_;
    Services services_;
    InitialWindow initial_window_;
    std::string& failure_;
    wxIconBundle icons_;
    std::unique_ptr<TrayIcon> tray_;
    bool tray_missing_ = false;
};

}  // namespace menu_bar
