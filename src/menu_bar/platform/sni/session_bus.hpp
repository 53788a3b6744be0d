#pragma once

#include "menu_bar/platform/sni/gobject_ptr.hpp"

#include <expected>
#include <string>

namespace menu_bar::platform::sni {

/// The well-known name a status-notifier host (a panel that shows such icons) keeps on the bus.
inline constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

/// A connection to the session bus, if the session has one. Never starts a bus of its own (GLib
/// would otherwise launch one through X11 for a session that has none).
[[nodiscard]] std::expected<GObjectPtr<GDBusConnection>, std::string> connect_session_bus();

/// Whether a status-notifier watcher is on the session bus right now (one short round trip).
[[nodiscard]] bool watcher_present();

}  // namespace menu_bar::platform::sni
