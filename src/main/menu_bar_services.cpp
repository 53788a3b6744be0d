#include "main/menu_bar_services.hpp"

#include "installer/self_test.hpp"
#include "main/status_facts.hpp"
#include "platform/login_item.hpp"
#include "platform/paths.hpp"
#include "shared/diagnostics.hpp"
#include "shared/json.hpp"
#include "sync_server/background.hpp"

#include <fmt/format.h>

#include <string>

namespace orvane {
namespace {

int start_at_login() { return platform::start_at_login() == platform::StartAtLogin::on ? 1 : 0; }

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

void status_facts(void (*receive)(const char*, void*), void* context) {
    const auto json = orvane::status_facts();
    if (receive != nullptr) receive(json.c_str(), context);
}

void check_browsers(void (*receive)(const char*, void*), void* context) {
    std::string json = R"({"ok":false,"lines":[]})";
    try {
        auto lines = shared::Json::array();
        bool all_work = true;
        for (const auto& check : installer::check_native_messaging_hosts()) {
            lines.push_back(fmt::format("{}: {}{}", check.browser, check.text, check.installed ? "" : " (browser not installed)"));
            if (check.installed && !check.working) all_work = false;
        }
        json = shared::dump_compact(shared::Json{{"ok", all_work}, {"lines", std::move(lines)}}).value_or(json);
    } catch (const std::exception&) {
        // Out of memory while checking: the window says the check gave nothing.
    }
    if (receive != nullptr) receive(json.c_str(), context);
}

}  // namespace

OrvaneMenuBarHooks menu_bar_hooks(StartWindow window) {
    OrvaneMenuBarHooks hooks{};
    hooks.start_sync_server = &sync_server::start_in_background;
    hooks.start_hidden = window == StartWindow::hidden ? 1 : 0;
    hooks.diagnostic = [](const char* line) { shared::write_diagnostic(line); };
    hooks.start_at_login = &start_at_login;
    hooks.set_start_at_login = &set_start_at_login;
    hooks.status_facts = &status_facts;
    hooks.check_browsers = &check_browsers;
    return hooks;
}

}  // namespace orvane
