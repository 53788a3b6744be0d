#pragma once

#include "menu_bar/app_config.hpp"
#include "menu_bar/platform/sni/gobject_ptr.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace menu_bar::platform::sni {

/// The tray's menu rows exported on a bus connection as a com.canonical.dbusmenu object, the way
/// status-notifier hosts draw an item's menu. The rows are the same list the toolkit's tray menu
/// is built from; a row's dbusmenu id is its position plus one (0 is the menu itself).
class DbusMenu {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<DbusMenu>, std::string> export_on(
        GDBusConnection* connection, const char* object_path, std::vector<MenuEntry> entries,
        std::function<void(std::string_view item_id)> on_item, std::function<bool(std::string_view item_id)> is_checked);

    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    /// Tells hosts that check-mark rows may have changed: ItemsPropertiesUpdated with their
    /// states, then LayoutUpdated with a new revision (hosts that cache the layout re-read it).
    void refresh_checks();

private:
    DbusMenu(GDBusConnection* connection, const char* object_path, std::vector<MenuEntry> entries,
             std::function<void(std::string_view)> on_item, std::function<bool(std::string_view)> is_checked);

    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                     const gchar* property, GError** error, gpointer self);

    [[nodiscard]] bool is_item(gint32 id) const;
    [[nodiscard]] GVariant* properties(gint32 id, const std::vector<std::string>& wanted) const;
    [[nodiscard]] GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& wanted) const;
    /// Acts on one event; false when `id` names no row.
    bool handle_event(gint32 id, std::string_view event);

    GObjectPtr<GDBusConnection> connection_;
    std::vector<MenuEntry> entries_;
    std::function<void(std::string_view)> on_item_;
    std::function<bool(std::string_view)> is_checked_;
    std::string object_path_;
    guint32 revision_ = 1;
    guint registration_ = 0;
};

}  // namespace menu_bar::platform::sni
