/*
 * Opens the session-bus connection only when the environment points at a bus, and asks the bus
 * daemon whether the watcher name has an owner. connect_session_bus checks the environment first,
 * so g_bus_get_sync is never reached in a session without a bus. watcher_present reports false on
 * any failure or timeout.
 */
#include "menu_bar/platform/sni/session_bus.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace menu_bar::platform::sni {
namespace {

// A local bus answers at once; a wedged one must not hold up the application's start.
constexpr int call_timeout_ms = 2000;

bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    // systemd's per-user bus, which GLib finds by itself.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    std::error_code ec;
    // The error_code overload keeps an unreadable runtime directory from throwing; such an error
    // counts as no bus.
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

std::expected<GObjectPtr<GDBusConnection>, std::string> connect_session_bus() {
    if (!session_bus_configured()) return std::unexpected(std::string("the session has no D-Bus session bus"));
    GError* raw_error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    if (connection == nullptr) {
        GErrorPtr error(raw_error);
        // The GError is freed by error on return, after its message has been copied into the
        // string.
        return std::unexpected(std::string("cannot connect to the D-Bus session bus: ") + (error ? error->message : "unknown reason"));
    }
    return GObjectPtr<GDBusConnection>(connection);
}

bool watcher_present() {
    auto bus = connect_session_bus();
    if (!bus) return false;
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    // A failed or timed-out call counts as no watcher, the same as a false reply.
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

}  // namespace menu_bar::platform::sni
