/*
 * Exports the tray icon as a StatusNotifierItem object plus its dbusmenu on an existing
 * session-bus connection, and answers hosts' property reads from the item's stored strings and
 * pixmaps. create builds everything in order (pixmaps, menu, object registration, bus name) and
 * returns an error at the first step that fails. register_with_watcher is called afterwards.
 * set_api_offline changes status and tooltip and signals the host, and the destructor cancels a
 * pending registration, unregisters, releases the name and flushes.
 */
#include "menu_bar/platform/sni/status_notifier_item.hpp"
#include "menu_bar/platform/dbus_interfaces.hpp"

#include "menu_bar/platform/sni/pixmaps.hpp"
#include "menu_bar/platform/sni/session_bus.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

namespace menu_bar::platform::sni {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr int call_timeout_ms = 5000;
// The name hosts know an application's item by: one per item in the process.
std::atomic<int> item_counter{0};

// Built fresh for each read, since each returned value is handed over to its caller.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The freedesktop request for a name: 1 = primary owner now.
bool request_name(GDBusConnection* connection, const std::string& name) {
    GError* raw_error = nullptr;
    // Any error or timeout, and any reply other than 1, counts as not owning the name; create then
    // uses the connection's unique name instead.
    GVariantPtr reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    return result == 1;
}

void release_name(GDBusConnection* connection, const std::string& name) {
    // No reply callback and no cancellable, so the destructor does not wait for an answer; its
    // flush afterwards pushes the message out.
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr, nullptr);
}

}  // namespace

// Takes its own reference on the connection, so the item keeps it open even if the caller drops
// theirs.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, TrayHandlers handlers)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), handlers_(std::move(handlers)), cancellable_(g_cancellable_new()) {}

std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(GDBusConnection* connection,
                                                                                           const TraySpec& spec, std::string_view title,
                                                                                           const std::vector<MenuEntry>& menu,
                                                                                           TrayHandlers handlers) {
    auto pixmaps = icon_pixmaps(spec.images);
    if (!pixmaps) return std::unexpected(pixmaps.error());

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(connection, std::move(handlers)));
    // icon_pixmaps returns a floating variant; ref_sink turns it into the reference pixmaps_ owns,
    // and on_get_property hands out one extra reference per read.
    item->pixmaps_.reset(g_variant_ref_sink(*pixmaps));
    item->id_ = spec.identifier;
    item->title_ = title;
    item->tooltip_ = spec.tooltip;
    item->icon_name_ = spec.icon_name;

    // The menu is exported before the item object, whose Menu property names menu_path; an early
    // return here or below drops item, and its destructor undoes what was set up so far.
    auto exported = DbusMenu::export_on(connection, menu_path, menu, item->handlers_.on_menu_item, item->handlers_.is_checked);
    if (!exported) return std::unexpected(exported.error());
    item->menu_ = std::move(*exported);

    GError* raw_error = nullptr;
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(dbus_interfaces::status_notifier_item_xml, &raw_error));
    GErrorPtr error(raw_error);
    if (!node) return std::unexpected(std::string("the tray item's D-Bus interface does not parse"));
    // Static so it outlives the registration, which keeps a pointer to it.
    static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_method_call, &StatusNotifierItem::on_get_property, nullptr, {}};
    raw_error = nullptr;
    item->registration_ =
        g_dbus_connection_register_object(connection, item_path, node->interfaces[0], &vtable, item.get(), nullptr, &raw_error);
    error.reset(raw_error);
    if (item->registration_ == 0) {
        return std::unexpected(std::string("cannot export the tray item on the session bus: ") +
                               (error ? error->message : "unknown reason"));
    }

    // The name is built from the pid and a per-process count: the second item in process 4242
    // becomes org.kde.StatusNotifierItem-4242-2.
    item->bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++item_counter);
    item->owns_name_ = request_name(connection, item->bus_name_);
    // Without the well-known name the connection's own name still identifies the item.
    if (!item->owns_name_) item->bus_name_ = g_dbus_connection_get_unique_name(connection);
    return item;
}

StatusNotifierItem::~StatusNotifierItem() {
    // Cancel first, so a registration reply arriving later is dropped by the callback instead of
    // calling done for a destroyed owner.
    g_cancellable_cancel(cancellable_.get());
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
    if (owns_name_) release_name(connection_.get(), bus_name_);
    // Hosts learn that the item went from the name's release; make sure it leaves before the
    // process does.
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

void StatusNotifierItem::register_with_watcher(std::function<void(std::expected<void, std::string>)> done) {
    using Done = std::function<void(std::expected<void, std::string>)>;
    g_dbus_connection_call(
        connection_.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership of the heap copy of done passed as user data, so it is freed on
            // every path, cancellation included.
            std::unique_ptr<Done> callback(static_cast<Done*>(data));
            GError* raw_error = nullptr;
            GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
            GErrorPtr error(raw_error);
            // Cancelled: the item is gone and so is whoever asked.
            if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
            if (reply) {
                (*callback)({});
                return;
            }
            (*callback)(std::unexpected(std::string("the status-notifier watcher refused the tray item: ") +
                                        (error ? error->message : "unknown reason")));
        },
        new Done(std::move(done)));
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                                        GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<StatusNotifierItem*>(self_pointer);
    const std::string_view name = method;
    // Every method gets an empty success reply before the handler runs, whatever its name; only
    // Activate does anything more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The primary activation is the left click of an XEmbed icon; the host opens the menu itself
    // for the context click, and middle clicks and the wheel mean nothing here.
    if (name == "Activate" && self->handlers_.on_left_click) self->handlers_.on_left_click();
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                              GError** error, gpointer self_pointer) {
    const auto* self = static_cast<const StatusNotifierItem*>(self_pointer);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->id_.c_str());
    if (name == "Title") return g_variant_new_string(self->title_.c_str());
    // Empty api_offline_ gives Active and anything else gives NeedsAttention, matching the
    // NewStatus signal set_api_offline emits.
    if (name == "Status") return g_variant_new_string(self->api_offline_.empty() ? "Active" : "NeedsAttention");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconThemePath") return g_variant_new_string("");
    if (name == "IconName") return g_variant_new_string(self->icon_name_.c_str());
    // Adds a reference to the stored variant rather than rebuilding the pixel data on each read.
    if (name == "IconPixmap") return g_variant_ref(self->pixmaps_.get());
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip") {
        // Reason "timeout" gives the description "Local API offline: timeout"; an empty reason
        // gives an empty description under the plain tooltip text.
        const auto description = self->api_offline_.empty() ? std::string() : api_offline_text(self->api_offline_);
        return g_variant_new("(s@a(iiay)ss)", self->icon_name_.c_str(), empty_pixmaps(), self->tooltip_.c_str(), description.c_str());
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(menu_path);
    // Any other name fails the read with UnknownProperty.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
    return nullptr;
}

void StatusNotifierItem::refresh_checks() {
    if (menu_) menu_->refresh_checks();
}

void StatusNotifierItem::set_api_offline(std::string_view reason) {
    // An unchanged reason emits nothing, so repeated calls do not send the host the same signals
    // again.
    if (api_offline_ == reason) return;
    api_offline_ = reason;
    constexpr const char* item_interface = "org.kde.StatusNotifierItem";
    g_dbus_connection_emit_signal(connection_.get(), nullptr, item_path, item_interface, "NewStatus",
                                  g_variant_new("(s)", api_offline_.empty() ? "Active" : "NeedsAttention"), nullptr);
    // NewToolTip carries no arguments; hosts read ToolTip again, which on_get_property builds from
    // api_offline_.
    g_dbus_connection_emit_signal(connection_.get(), nullptr, item_path, item_interface, "NewToolTip", nullptr, nullptr);
}

}  // namespace menu_bar::platform::sni
