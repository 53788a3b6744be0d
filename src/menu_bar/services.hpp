#pragma once

#include "menu_bar/module_api.h"

#include <expected>
#include <functional>
#include <string>

namespace menu_bar {

/// What the executable lends the application (the platform layer and the sync server live
/// there); each may be empty, and the application then goes without it.
struct Services {
    std::function<void()> start_sync_server;
    /// Whether the session starts the program at login now.
    std::function<bool()> start_at_login;
    std::function<std::expected<void, std::string>(bool on)> set_start_at_login;
    /// The status window's facts as a JSON object; may block briefly, called off the GUI thread.
    std::function<std::string()> status_facts;
    /// Stops the sync server in order; returns when it has.
    std::function<void()> stop_sync_server;
    /// Why the local API is offline; empty while it serves or starts.
    std::function<std::string()> api_offline;

    /// The browsers' self-test as a JSON object; takes seconds, called off the GUI thread.
    std::function<std::string()> check_browsers;
    /// This program's path, which the status window's process is started from; may be empty.
    std::string program;
};

/// The executable's hooks as services; a null hook gives an empty service.
[[nodiscard]] Services services_from(const OrvaneMenuBarHooks& hooks);

}  // namespace menu_bar
