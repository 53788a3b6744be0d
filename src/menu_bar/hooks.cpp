/*
 * Fills the C hook table that the menu-bar module calls back into: sync-server start and stop,
 * start-at-login, status facts, the API's offline reason, the browsers' self-test and the program
 * path. The callback hooks build their answer as a std::string and hand its C text, with the
 * caller's context, to receive or failed while that string lives; a null callback is skipped.
 */
#include "menu_bar/hooks.hpp"

#include "installer/self_test.hpp"
#include "menu_bar/api_port.hpp"
#include "menu_bar/status_facts.hpp"
#include "platform/login_item.hpp"
#include "platform/paths.hpp"
#include "shared/diagnostics.hpp"
#include "shared/json/json.hpp"
#include "sync_server/server_task.hpp"
#include "sync_server/server.hpp"

#include <fmt/format.h>

#include <string>

namespace menu_bar {
namespace {

int start_at_login() { return platform::start_at_login() == platform::StartAtLogin::on ? 1 : 0; }

// Returns 0 once the choice is recorded, else 1 after passing the reason to failed; an unknown
// executable path fails before the platform layer is asked.
int set_start_at_login(int on, void (*failed)(const char*, void*), void* context) {
    const auto fail = [&](const std::string& reason) {
        if (failed != nullptr) failed(reason.c_str(), context);
        return 1;
    };
    const auto program = platform::executable_path();
    if (!program) return fail("cannot tell where this program is: " + program.error());
    const auto choice = on != 0 ? platform::StartAtLogin::on : platform::StartAtLogin::off;
    if (auto done = platform::set_start_at_login(choice, *program); !done) return fail(done.error());
    return 0;
}

// Why the API is offline, as the tray says it: short, since a tooltip holds it.
std::string api_offline_reason() {
    const auto state = api_state();
    // Any phase but stopped gives an empty reason, which the module reads as online.
    if (state.phase != ApiState::Phase::stopped) return {};
    std::string_view reason = state.reason;
    constexpr std::string_view record_prefix = "sync server: ";
    // A record's prefix is dropped before the bind-failure check, so the tooltip stays short.
    if (reason.starts_with(record_prefix)) reason.remove_prefix(record_prefix.size());
    if (reason.starts_with(sync_server::bind_failure_prefix)) {
        // "could not bind 127.0.0.1:7337 — … (Address already in use); trying again in 4 s"
        const auto opening = reason.rfind('('), closing = reason.rfind(')');
        // The last parenthesised text is the system's reason: "…(Address already in use); trying
        // again in 4 s" gives "Address already in use"; with no ordered pair of parentheses it
        // reads "taken".
        const auto why = opening != std::string_view::npos && closing > opening ? reason.substr(opening + 1, closing - opening - 1)
                                                                                : std::string_view("taken");
        return fmt::format("port {} is not free ({}); trying again", sync_server::sync_port, why);
    }
    // A stopped state with no recorded reason still yields a phrase.
    return reason.empty() ? std::string("it stopped") : std::string(reason);
}

void api_offline(void (*receive)(const char*, void*), void* context) {
    const auto reason = api_offline_reason();
    if (receive != nullptr) receive(reason.c_str(), context);
}

void status_facts(void (*receive)(const char*, void*), void* context) {
    const auto json = menu_bar::status_facts();
    if (receive != nullptr) receive(json.c_str(), context);
}

void check_browsers(void (*receive)(const char*, void*), void* context) {
    std::string json = R"({"ok":false,"lines":[]})";
    try {
        auto lines = shared::Json::array();
        // Ok turns false only when an installed browser fails; browsers that are not installed are
        // listed but do not count.
        bool all_work = true;
        for (const auto& check : installer::check_native_messaging_hosts()) {
            lines.push_back(fmt::format("{}: {}{}", check.browser, check.text, check.installed ? "" : " (browser not installed)"));
            if (check.installed && !check.working) all_work = false;
        }
        // If the compact dump gives nothing, the preset {"ok":false,"lines":[]} is kept.
        json = shared::dump_compact(shared::Json{{"ok", all_work}, {"lines", std::move(lines)}}).value_or(json);
    } catch (const std::exception&) {
        // Out of memory while checking: the window says the check gave nothing.
    }
    if (receive != nullptr) receive(json.c_str(), context);
}

}  // namespace

OrvaneMenuBarHooks module_hooks(StartWindow window) {
    OrvaneMenuBarHooks hooks{};
    hooks.start_sync_server = &sync_server::start_in_background;
    hooks.start_hidden = window == StartWindow::hidden ? 1 : 0;
    // A captureless lambda converts to the plain function pointer that the C table needs.
    hooks.diagnostic = [](const char* line) { shared::write_diagnostic(line); };
    hooks.start_at_login = &start_at_login;
    hooks.set_start_at_login = &set_start_at_login;
    hooks.status_facts = &status_facts;
    hooks.stop_sync_server = &sync_server::stop_background;
    hooks.api_offline = &api_offline;
    hooks.check_browsers = &check_browsers;
    // Kept for the process's lifetime: the module holds on to the pointer.
    static const std::string program = [] {
        const auto path = platform::executable_path();
        return path ? path->string() : std::string();
    }();
    // An unknown path becomes null rather than an empty text, which the module reads as no window.
    hooks.program = program.empty() ? nullptr : program.c_str();
    return hooks;
}

}  // namespace menu_bar
