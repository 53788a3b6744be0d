#include "lib/menu_bar_app.hpp"

#include "lib/icons.hpp"
#include "lib/main_window.hpp"

#include <wx/frame.h>
#include <wx/log.h>

namespace menu_bar {
namespace {

wxString utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

MenuBarApp::MenuBarApp(AppConfig config, StartSyncServer start_sync_server, InitialWindow initial_window,
                       std::string& failure)
    : config_(std::move(config)),
      start_sync_server_(start_sync_server),
      initial_window_(initial_window),
      failure_(failure) {}

bool MenuBarApp::OnInit() {
    SetAppName(utf8(config_.identity.package_name));
    SetAppDisplayName(utf8(config_.identity.product_name));
    // The hidden window must not keep the application alive, nor its closing end it.
    SetExitOnFrameDelete(false);

    auto icons = icon_bundle(config_.window_icons);
    if (!icons) {
        failure_ = icons.error();
        return false;
    }
    if (auto window = create_main_window(config_.window, *icons, initial_window_); !window) {
        failure_ = window.error();
        return false;
    }
    if (auto done = setup(); !done) {
        failure_ = done.error();
        return false;
    }
    return true;
}

std::expected<void, std::string> MenuBarApp::setup() {
    // The sync server runs on threads of its own and reports nothing here: a port already taken
    // leaves the application running without its API.
    if (start_sync_server_ != nullptr) start_sync_server_();

    auto tray = create_tray_icon(config_.tray, config_.menu,
                                 {
                                     .on_menu_item = [this](std::string_view id) { on_menu_item(id); },
                                     .on_left_click = [] { show_main_window(); },
                                 });
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

void MenuBarApp::on_menu_item(std::string_view item_id) {
    if (item_id == "open" || item_id == "about") {
        show_main_window();
    } else if (item_id == "quit") {
        quit();
    }
}

void MenuBarApp::quit() {
    // Status 0 comes from the event loop ending normally; the hidden window goes with it.
    if (auto* window = wxWindow::FindWindowByName(utf8(config_.window.label))) window->Destroy();
    ExitMainLoop();
}

int MenuBarApp::OnExit() {
    tray_.reset();
    return wxApp::OnExit();
}

}  // namespace menu_bar
