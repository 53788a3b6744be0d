#pragma once

#include "menu_bar/compiled_assets.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace menu_bar {

struct Identity {
    std::string_view product_name;
    std::string_view package_name;
    std::string_view version;
    std::string_view description;
    std::string_view identifier;
    std::string_view copyright;
};

/// Whether the main window appears at start (not when started at login with --background).
enum class InitialWindow { shown, hidden };

struct MainWindowSpec {
    std::string_view label;  ///< the name `show_main_window` finds the window by
    std::string_view title;
    const Asset* page = nullptr;
    int width = 0;  ///< content size in logical pixels
    int height = 0;
};

/// Whether a menu row carries a check mark that says whether its choice is in force.
enum class MenuToggle { none, checkmark };

/// One row of the tray menu; a row with an empty id is a separator.
struct MenuEntry {
    std::string_view id;
    std::string_view text;
    std::string_view shortcut;  ///< "CmdOrCtrl+<key>" or empty
    MenuToggle toggle = MenuToggle::none;
};

/// The tray row that switches starting at login on and off.
inline constexpr std::string_view start_at_login_item = "start_at_login";

struct TraySpec {
    std::string_view identifier;
    std::string_view tooltip;
    /// The icon's name in the desktop's icon theme, for hosts that prefer a themed icon.
    std::string_view icon_name;
    /// The mark in colour, in several sizes, for trays that show the image as it is.
    std::vector<const Asset*> images;
    /// The mark as a template image (shape only, painted in the menu bar's own colour), at
    /// single and double density.
    std::vector<const Asset*> template_images;
};

/// Everything the application is built from; no toolkit object is made here.
struct AppConfig {
    Identity identity;
    MainWindowSpec window;
    /// The application icon set; the first PNG sizes make the default window icon.
    std::vector<const Asset*> window_icons;
    TraySpec tray;
    std::vector<MenuEntry> menu;
};

/// Builds the compiled-in configuration. Fails when a compiled-in asset it names is missing,
/// which means the module was built wrongly.
[[nodiscard]] std::expected<AppConfig, std::string> build_app_config();

/// The same, built on a thread of its own with an 8 MiB stack (start-up waits for it).
[[nodiscard]] std::expected<AppConfig, std::string> build_app_config_on_large_stack();

}  // namespace menu_bar
