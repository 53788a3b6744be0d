#pragma once

#include "menu_bar/app_config.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace menu_bar::platform {

/// Where the icon can be seen right now.
enum class TrayPresence {
    status_notifier,  ///< a StatusNotifierItem a panel has taken
    xembed,           ///< an XEmbed icon in a system tray
    none,             ///< no tray of either kind: the icon cannot be seen
};

struct TrayHandlers {
    /// A menu row was chosen; receives its id.
    std::function<void(std::string_view item_id)> on_menu_item;
    /// The left button was pressed on the icon and has now been released.
    std::function<void()> on_left_click;
    /// Where the icon shows changed (reported once at start, then on each change). Trays that
    /// are always there never report.
    std::function<void(TrayPresence)> on_presence;
    /// Whether a check-mark row's choice is in force now; asked each time a menu is shown or
    /// read, so the mark follows the truth even when it changed elsewhere.
    std::function<bool(std::string_view item_id)> is_checked;
};

/// The menu-bar (tray) icon with its menu. Only a left click, acted on when the button goes up,
/// reaches `on_left_click`; the right button opens the menu. The icon disappears with the object.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    /// A check-mark row's choice changed: menus already handed out (a panel's copy of the
    /// menu) are told to read it again.
    virtual void refresh_checks() {}
    /// Says on the icon (its tooltip, and its status where the tray has one) that the local API
    /// is offline and why; an empty reason says it serves again.
    virtual void set_api_offline(std::string_view /*reason*/) {}
};

/// What the icon's tooltip adds while the local API is offline.
[[nodiscard]] inline std::string api_offline_text(std::string_view reason) { return "Local API offline: " + std::string(reason); }

/// Builds the icon with its image, tooltip and the menu rows in order, and shows it. On Linux it
/// is a StatusNotifierItem while a panel's watcher is on the session bus and an XEmbed icon
/// otherwise, following the watcher as it comes and goes.
[[nodiscard]] std::expected<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(const TraySpec& spec, std::string_view title,
                                                                                     const std::vector<MenuEntry>& menu,
                                                                                     TrayHandlers handlers);

}  // namespace menu_bar::platform
