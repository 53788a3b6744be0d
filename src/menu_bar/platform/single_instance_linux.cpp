// One copy per session on Linux: the copy that owns the application's well-known name on the
// session bus is the running one; a later start asks it through the freedesktop Application
// interface (what desktop shells use to activate an application) to bring its window forward.
#include "menu_bar/platform/single_instance.hpp"
#include "menu_bar/platform/dbus_interfaces.hpp"

#include "menu_bar/platform/sni/gobject_ptr.hpp"
#include "menu_bar/platform/sni/session_bus.hpp"

#include <cstdlib>
#include <optional>

namespace menu_bar::platform {
namespace {

using sni::GErrorPtr;
using sni::GObjectPtr;
using sni::GVariantPtr;
using sni::NodeInfoPtr;

constexpr const char* application_interface = "org.freedesktop.Application";
// The running copy may be busy for a moment (a save, a dialog); not for longer than this.
constexpr int call_timeout_ms = 5000;

// "com.kestrineproject.helper" → "/com/kestrineproject/helper", as the interface expects.
std::string object_path(std::string_view identifier) {
    std::string path = "/";
    for (const char c : identifier) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

class BusClaim final : public InstanceClaim {
public:
    BusClaim(GObjectPtr<GDBusConnection> connection, std::function<void()> on_activate)
        : bus_(std::move(connection)), on_activate_(std::move(on_activate)) {}
    ~BusClaim() override {
        if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
    }
    BusClaim(const BusClaim&) = delete;
    BusClaim& operator=(const BusClaim&) = delete;

    /// Serves the interface at `path` before the name is claimed, so that a start racing this
    /// one finds the object as soon as it finds the name.
    bool serve(const std::string& path) {
        GError* raw_error = nullptr;
        NodeInfoPtr node(g_dbus_node_info_new_for_xml(dbus_interfaces::application_xml, &raw_error));
        GErrorPtr error(raw_error);
        if (!node) return false;
        static const GDBusInterfaceVTable vtable = {&BusClaim::on_method_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_.get(), path.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
        return registration_ != 0;
    }

    [[nodiscard]] GDBusConnection* bus() const { return bus_.get(); }

private:
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                               GDBusMethodInvocation* invocation, gpointer self_pointer) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        auto* self = static_cast<BusClaim*>(self_pointer);
        if (std::string_view(method) == "Activate" && self->on_activate_) self->on_activate_();
    }

    GObjectPtr<GDBusConnection> bus_;
    std::function<void()> on_activate_;
    guint registration_ = 0;
};

// The bus's answer to a request for the name: 1 primary owner now, 3 another owns it, 4 this
// connection owns it already; nothing when the request itself failed.
std::optional<guint32> request_name(GDBusConnection* bus, std::string_view name) {
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", std::string(name).c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr));
    if (!reply) return std::nullopt;
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    return result;
}

std::string activate_running(GDBusConnection* bus, std::string_view name, const std::string& path) {
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    // The launcher's startup notification lets the desktop give the running copy the focus.
    if (const char* startup = std::getenv("DESKTOP_STARTUP_ID"); startup != nullptr && g_utf8_validate(startup, -1, nullptr)) {
        g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
    }
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, std::string(name).c_str(), path.c_str(), application_interface, "Activate",
                                                  g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  call_timeout_ms, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (reply) return {};
    return std::string("it did not answer: ") + (error ? error->message : "unknown reason");
}

}  // namespace

std::expected<std::unique_ptr<InstanceClaim>, RunningCopy> claim_single_instance(std::string_view identifier, ActivateRunning activate,
                                                                                 std::function<void()> on_activate) {
    auto bus = sni::connect_session_bus();
    // No session bus: nothing to meet another copy on, so this copy runs on its own.
    if (!bus) return std::make_unique<InstanceClaim>();
    const auto path = object_path(identifier);
    auto claim = std::make_unique<BusClaim>(std::move(*bus), std::move(on_activate));
    if (!claim->serve(path)) return std::make_unique<InstanceClaim>();
    const auto answer = request_name(claim->bus(), identifier);
    if (!answer || *answer != 3) return claim;
    GObjectPtr<GDBusConnection> kept(G_DBUS_CONNECTION(g_object_ref(claim->bus())));
    claim.reset();
    if (activate == ActivateRunning::no) return std::unexpected(RunningCopy{});
    return std::unexpected(RunningCopy{activate_running(kept.get(), identifier, path)});
}

}  // namespace menu_bar::platform
