#pragma once

#include "menu_bar/app_config.hpp"
#include "menu_bar/platform/sni/dbus_menu.hpp"
#include "menu_bar/platform/sni/gobject_ptr.hpp"
#include "menu_bar/platform/tray_icon.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace menu_bar::platform::sni {

/// The tray icon as a StatusNotifierItem: the item object and its dbusmenu on the session bus,
/// under a bus name of its own. It shows once a watcher has taken it (`register_with_watcher`),
/// which has to be asked again whenever a watcher (re)appears.
class StatusNotifierItem {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> create(GDBusConnection* connection,
                                                                                                const TraySpec& spec,
                                                                                                std::string_view title,
                                                                                                const std::vector<MenuEntry>& menu,
                                                                                                TrayHandlers handlers);

    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    /// Asks the watcher now on the bus to show the item; `done` hears whether it took it (with
    /// the watcher's reason when not). `done` is not called once the item is gone.
    void register_with_watcher(std::function<void(std::expected<void, std::string>)> done);

    /// Tells the panel that a check-mark row of the menu may have changed.
    void refresh_checks();

    /// Status "NeedsAttention" and a tooltip that says why while the local API is offline
    /// (`reason` not empty); "Active" and the plain tooltip otherwise. The panel hears of it.
    void set_api_offline(std::string_view reason);

private:
    StatusNotifierItem(GDBusConnection* connection, TrayHandlers handlers);

    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                     const gchar* property, GError** error, gpointer self);

    GObjectPtr<GDBusConnection> connection_;
    TrayHandlers handlers_;
    std::string bus_name_;
    std::string id_;
    std::string title_;
    std::string tooltip_;
    std::string icon_name_;
    std::string api_offline_;
    GVariantPtr pixmaps_;
    std::unique_ptr<DbusMenu> menu_;
    guint registration_ = 0;
    bool owns_name_ = false;
    /// Cancels the registration call in flight when the item goes.
    GObjectPtr<GCancellable> cancellable_;
};

}  // namespace menu_bar::platform::sni
