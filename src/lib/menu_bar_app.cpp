#include "lib/menu_bar_app.hpp"

#include "lib/about_box.hpp"
#include "lib/icons.hpp"
#include "lib/main_window.hpp"
#include "lib/diagnostic.hpp"

#include <fmt/format.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <cstdio>

namespace menu_bar {
namespace {

wxString utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

MenuBarApp::MenuBarApp(AppConfig config, Services services, InitialWindow initial_window, std::string& failure)
    : config_(std::move(config)), services_(std::move(services)), initial_window_(initial_window), failure_(failure) {
    // A row that could neither show nor change the choice would only mislead.
    if (!services_.start_at_login || !services_.set_start_at_login) {
        std::erase_if(config_.menu, [](const MenuEntry& entry) { return entry.id == start_at_login_item; });
    }
}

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
    icons_ = *icons;
    if (auto window = create_main_window(
            config_.window, *icons, [this] { quit(); }, services_.status_facts, initial_window_, services_.check_browsers);
        !window) {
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
    if (services_.start_sync_server) services_.start_sync_server();

    auto tray = create_tray_icon(
        config_.tray, config_.identity.product_name, config_.menu,
        {
            .on_menu_item = [this](std::string_view id) { on_menu_item(id); },
            .on_left_click = [] { show_main_window(); },
            .on_presence = [this](TrayPresence now) { on_tray_presence(now); },
            .is_checked =
                [this](std::string_view id) { return id == start_at_login_item && services_.start_at_login && services_.start_at_login(); },
        });
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

void MenuBarApp::on_tray_presence(TrayPresence now) {
    const bool was_missing = tray_missing_;
    tray_missing_ = now == TrayPresence::none;
    if (tray_missing_) {
        diagnostic(
            "no system tray shows the icon (neither a status-notifier host nor an XEmbed tray is running): "
            "closing the window quits the application until a tray appears");
        set_close_action(CloseAction::quit, "No system tray shows this application's icon: closing this window quits it.");
        // Started at login without its window and with no tray to reach it from: a window is
        // the only way the user can see or quit the application.
        if (initial_window_ == InitialWindow::hidden && !was_missing) show_main_window();
        return;
    }
    if (was_missing) {
        diagnostic("the tray icon shows now ({}); closing the window hides it again",
                   now == TrayPresence::status_notifier ? "status-notifier host" : "XEmbed tray");
    }
    set_close_action(CloseAction::hide, {});
}

void MenuBarApp::on_menu_item(std::string_view item_id) {
    if (item_id == "open") {
        show_main_window();
    } else if (item_id == "about") {
        show_about_box(config_.identity, icons_);
    } else if (item_id == start_at_login_item) {
        toggle_start_at_login();
    } else if (item_id == "quit") {
        quit();
    }
}

void MenuBarApp::toggle_start_at_login() {
    if (!services_.start_at_login || !services_.set_start_at_login) return;
    // The file decides, not the mark the menu showed: it may have changed since.
    const bool on = !services_.start_at_login();
    const auto done = services_.set_start_at_login(on);
    // The panel's copy of the menu shows the truth before anything else happens (the message
    // below waits for the user).
    if (tray_) tray_->refresh_checks();
    if (!done) {
        diagnostic("cannot {} starting at login: {}", on ? "switch on" : "switch off", done.error());
        wxMessageBox(utf8(fmt::format("Kestrine Mission Control could not {} starting at login.\n\n{}", on ? "switch on" : "switch off",
                                      done.error())),
                     utf8(config_.identity.product_name), wxOK | wxICON_ERROR);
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
