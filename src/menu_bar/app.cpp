#include "menu_bar/app.hpp"

#include "menu_bar/icons.hpp"
#include "menu_bar/diagnostic.hpp"
#include "menu_bar/licence_text.hpp"

#include <fmt/format.h>
#include <wx/aboutdlg.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <csignal>
#include <cstdio>

namespace menu_bar {
namespace {

wxString utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

/// The About dialog: the product's name, version, description, copyright and licence (the one
/// the package states). The project names no website, so the dialog shows none. Not modal:
/// the tray and the window stay usable while it is open.
void show_about_box(const Identity& identity, const wxIconBundle& icons) {
    wxAboutDialogInfo info;
    info.SetName(utf8(identity.product_name));
    info.SetVersion(utf8(identity.version));
    info.SetDescription(utf8(identity.description));
    info.SetCopyright(utf8(identity.copyright));
    info.SetLicence(wxString::FromUTF8(licence_text));
    info.SetIcon(icons.GetIcon(wxSize(128, 128), wxIconBundle::FALLBACK_NEAREST_LARGER));
    wxAboutBox(info);
}

// A panel started in the same login as the application may come up well after it.
constexpr int tray_wait_ms = 30'000;
// How often the tray's word on the local API is brought up to date.
constexpr int api_check_ms = 2'000;

// Runs on the GUI thread, from the event loop (the toolkit defers the signal to it).
void on_quit_signal(int number) {
    const char* name = number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : number == SIGHUP ? "SIGHUP" : "a signal";
    quit_application(fmt::format("received {}", name));
}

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
    // A session manager, systemd or Ctrl+C in a terminal ends the application as "Quit" does.
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(number, &on_quit_signal);
    Bind(wxEVT_END_SESSION, [](wxCloseEvent&) { quit_application("the session ends"); });
    tray_wait_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { on_tray_wait_over(); });
    api_check_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { check_api(); });

    auto icons = icon_bundle(config_.window_icons);
    if (!icons) {
        failure_ = icons.error();
        return false;
    }
    icons_ = *icons;
    window_ = std::make_unique<WindowHost>(services_.program, WindowHostServices{.status_facts = services_.status_facts,
                                                                                 .check_browsers = services_.check_browsers,
                                                                                 .quit = [] { quit_application({}); }});
    if (initial_window_ == InitialWindow::shown) window_->show();
    if (auto done = setup(); !done) {
        failure_ = done.error();
        return false;
    }
    return true;
}

std::expected<void, std::string> MenuBarApp::setup() {
    // The sync server runs on threads of its own; while it cannot serve, the tray says why.
    if (services_.start_sync_server) services_.start_sync_server();

    auto tray = platform::create_tray_icon(
        config_.tray, config_.identity.product_name, config_.menu,
        {
            .on_menu_item = [this](std::string_view id) { on_menu_item(id); },
            .on_left_click = [] { bring_window_forward(); },
            .on_presence = [this](platform::TrayPresence now) { on_tray_presence(now); },
            .is_checked =
                [this](std::string_view id) { return id == start_at_login_item && services_.start_at_login && services_.start_at_login(); },
        });
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    if (services_.api_offline) api_check_.Start(api_check_ms);
    return {};
}

void MenuBarApp::check_api() {
    auto reason = services_.api_offline();
    if (reason == api_offline_ || !tray_) return;
    api_offline_ = std::move(reason);
    tray_->set_api_offline(api_offline_);
}

void MenuBarApp::on_tray_presence(platform::TrayPresence now) {
    tray_missing_ = now == platform::TrayPresence::none;
    if (tray_missing_) {
        window_->set_close_action(CloseAction::quit, "No system tray shows this application's icon: closing this window quits it.");
        // Started at login, the panel may simply not be up yet: it gets a while before the
        // window is shown as the only way in. A tray that was there and went (a panel
        // restarting) shows nothing: the icon comes back with it.
        if (initial_window_ == InitialWindow::hidden && !tray_seen_ && !shown_for_lack_of_tray_) {
            if (!tray_wait_.IsRunning()) tray_wait_.StartOnce(tray_wait_ms);
            return;
        }
        said_tray_missing_ = true;
        diagnostic(
            "no system tray shows the icon (neither a status-notifier host nor an XEmbed tray is running): "
            "closing the window quits the application until a tray appears");
        return;
    }
    tray_seen_ = true;
    tray_wait_.Stop();
    if (said_tray_missing_) {
        said_tray_missing_ = false;
        diagnostic("the tray icon shows now ({}); closing the window hides it again",
                   now == platform::TrayPresence::status_notifier ? "status-notifier host" : "XEmbed tray");
    }
    window_->set_close_action(CloseAction::hide, {});
    if (shown_for_lack_of_tray_) {
        shown_for_lack_of_tray_ = false;
        window_->hide();
    }
}

void MenuBarApp::on_tray_wait_over() {
    if (!tray_missing_ || tray_seen_) return;
    said_tray_missing_ = true;
    diagnostic(
        "no system tray shows the icon (neither a status-notifier host nor an XEmbed tray appeared within {} s): "
        "the window is shown, and closing it quits the application until a tray appears",
        tray_wait_ms / 1000);
    shown_for_lack_of_tray_ = true;
    window_->show();
}

void MenuBarApp::show_window_on_request() {
    // Asked for, the window stays when a tray appears.
    shown_for_lack_of_tray_ = false;
    window_->show();
}

void MenuBarApp::on_menu_item(std::string_view item_id) {
    if (item_id == "open") {
        show_window_on_request();
    } else if (item_id == "about") {
        show_about_box(config_.identity, icons_);
    } else if (item_id == start_at_login_item) {
        toggle_start_at_login();
    } else if (item_id == "quit") {
        quit({});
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

void MenuBarApp::quit(std::string_view cause) {
    if (quitting_) return;
    quitting_ = true;
    if (!cause.empty()) diagnostic("{}: quitting", cause);
    tray_wait_.Stop();
    api_check_.Stop();
    // The API goes first and in order, so no client is cut off in the middle of a save.
    if (services_.stop_sync_server) services_.stop_sync_server();
    // Status 0 comes from the event loop ending normally; the window's process ends with it.
    window_.reset();
    ExitMainLoop();
}

bool MenuBarApp::on_application_quit() {
    const auto action = tray_missing_ ? CloseAction::quit : CloseAction::hide;
    if (close_outcome(CloseOrigin::application, action) != CloseOutcome::quit_application) return false;
    quit({});
    return true;
}

void MenuBarApp::on_system_exit() {
    // The session ends (logout, restart): the same quit as any other, then what OnExit would do,
    // since the system ends the process before the event loop could return.
    quit("the session ends");
    tray_.reset();
}

void MenuBarApp::on_reopen() { show_window_on_request(); }

int MenuBarApp::OnExit() {
    window_.reset();
    tray_.reset();
    return wxApp::OnExit();
}

void quit_application(std::string_view cause) {
    if (auto* app = dynamic_cast<MenuBarApp*>(wxApp::GetInstance())) app->quit(cause);
}

void bring_window_forward() {
    if (auto* app = dynamic_cast<MenuBarApp*>(wxApp::GetInstance())) app->show_window_on_request();
}

}  // namespace menu_bar
