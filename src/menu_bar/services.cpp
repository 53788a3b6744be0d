/*
 * Adapts the executable's C hooks into the std::function members of Services, so the application
 * can test each one for emptiness and call it with C++ types. A hook hands its text back through
 * keep_text, which writes into the std::string the caller passes as the context, and integer
 * answers become bool or std::expected.
 */
#include "menu_bar/services.hpp"

namespace menu_bar {
namespace {

// Stores a copy of the hook's text in the std::string that `context` points to; a null text
// becomes empty.
void keep_text(const char* text, void* context) { *static_cast<std::string*>(context) = text != nullptr ? text : ""; }

}  // namespace

Services services_from(const OrvaneMenuBarHooks& hooks) {
    Services services;
    if (hooks.start_sync_server != nullptr) services.start_sync_server = hooks.start_sync_server;
    if (hooks.start_at_login != nullptr) {
        services.start_at_login = [get = hooks.start_at_login] { return get() != 0; };
    }
    if (hooks.set_start_at_login != nullptr) {
        services.set_start_at_login = [set = hooks.set_start_at_login](bool on) -> std::expected<void, std::string> {
            std::string reason;
            // Zero means success; any other value fails with the reason given through keep_text,
            // or a stock phrase when it gave none.
            if (set(on ? 1 : 0, &keep_text, &reason) == 0) return {};
            return std::unexpected(reason.empty() ? std::string("no reason given") : reason);
        };
    }
    if (hooks.status_facts != nullptr) {
        services.status_facts = [get = hooks.status_facts] {
            std::string json;
            get(&keep_text, &json);
            return json;
        };
    }
    if (hooks.stop_sync_server != nullptr) services.stop_sync_server = hooks.stop_sync_server;
    if (hooks.api_offline != nullptr) {
        services.api_offline = [get = hooks.api_offline] {
            std::string reason;
            get(&keep_text, &reason);
            return reason;
        };
    }
    if (hooks.check_browsers != nullptr) {
        services.check_browsers = [check = hooks.check_browsers] {
            std::string json;
            check(&keep_text, &json);
            return json;
        };
    }
    if (hooks.program != nullptr) services.program = hooks.program;
    return services;
}

}  // namespace menu_bar
