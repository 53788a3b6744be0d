#pragma once
// A panel's side of the StatusNotifierItem protocol for tests: the test watcher on the session
// bus (tests/menu_bar/sni_watcher.py) and the probe that reads and clicks an item as a panel does
// (tests/menu_bar/sni_probe.py).
#include "shared/process.hpp"
#include "support/background_process.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support::sni {

inline constexpr const char* debian_python = "/usr/bin/python3";  // the one with python3-dbus and python3-gi
inline constexpr const char* item_path = "/StatusNotifierItem";

inline std::string script(std::string_view name) { return std::string(ORVANE_SOURCE_DIR) + "/tests/menu_bar/" + std::string(name); }

/// The test watcher on the session bus; it prints a line per registration.
class Watcher {
public:
    Watcher() : process_(start()) {}
    [[nodiscard]] std::size_t registrations() const {
        const auto out = process_.out();
        std::size_t n = 0;
        for (auto at = out.find("registered "); at != std::string::npos; at = out.find("registered ", at + 1)) ++n;
        return n;
    }
    /// The bus name the last registration gave.
    [[nodiscard]] std::string last_item() const {
        const auto out = process_.out();
        const auto at = out.rfind("registered ");
        if (at == std::string::npos) return {};
        const auto begin = at + std::string_view("registered ").size();
        return out.substr(begin, out.find(' ', begin) - begin);
    }
    [[nodiscard]] std::string out() const { return process_.out() + process_.err(); }

private:
    static BackgroundProcess start() {
        using namespace std::chrono_literals;
        auto process = BackgroundProcess::start({debian_python, script("sni_watcher.py")});
        if (!process) throw std::runtime_error(process.error());
        if (!eventually([&] { return process->out().starts_with("ready\n") || !process->running(); }, 30s) || !process->running()) {
            throw std::runtime_error("the test watcher did not start: " + process->err());
        }
        return std::move(*process);
    }
    BackgroundProcess process_;
};

/// Runs the probe against an item; its JSON answer, or the failure text as a JSON string.
inline nlohmann::json probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {debian_python, script("sni_probe.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = shared::run_process(argv);
    if (!run) return run.error();
    if (!run->succeeded()) return run->err;
    return nlohmann::json::parse(run->out, nullptr, false);
}

}  // namespace test_support::sni
