// The menu-bar application as it lives on a desktop day to day, driven through the real program
// on a private X display and session bus: one copy per session, ending when the session or a
// service manager says so, an API that comes back once its port is free, logins where the panel
// comes up after the application, the assistant's configuration, and a light background.
#include "menu_bar/app_windows.hpp"
#include "menu_bar/sni_fixture.hpp"
#include "support/background_process.hpp"
#include "support/dbus_session.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::BackgroundProcess;
using test_support::eventually;
using test_support::sni::probe;
using test_support::sni::Watcher;
namespace fs = std::filesystem;
using test_support::main_title;
using test_support::module_built;
using test_support::shot_path;

class App {
public:
    explicit App(const test_support::TempDir& home, std::vector<std::string> args = {}) : home_(home.path()), process_(start(home, args)) {}

    [[nodiscard]] BackgroundProcess& process() { return process_; }
    [[nodiscard]] std::string pid() const { return std::to_string(process_.pid()); }
    [[nodiscard]] std::optional<std::string> main_window() const {
        const auto ids = test_support::app_windows(process_.pid(), {"--all", "--onlyvisible", "--name", main_title});
        if (ids.empty()) return std::nullopt;
        return ids.front();
    }
    [[nodiscard]] std::optional<std::string> tray_icon() const {
        for (const auto& id : test_support::search_windows({"--pid", pid()})) {
            const auto info = test_support::x_tool({"xprop", "-id", id, "_XEMBED_INFO"});
            if (info && info->find('=') != std::string::npos) return id;
        }
        return std::nullopt;
    }
    [[nodiscard]] std::string log() const { return test_support::read_text(home_ / ".local/state/orvane-helper/orvane-helper.log"); }

    static BackgroundProcess start(const test_support::TempDir& home, std::vector<std::string> args) {
        shared::ChildProcess::Options options;
        options.env_overrides = {"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + home.path().string(), "GDK_BACKEND=x11",
                                 "NO_AT_BRIDGE=1", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
        options.env_removals = {"WAYLAND_DISPLAY", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
        args.insert(args.begin(), ORVANE_BINARY);
        auto process = BackgroundProcess::start(args, options);
        if (!process) throw std::runtime_error(process.error());
        return std::move(*process);
    }

private:
    fs::path home_;
    BackgroundProcess process_;
};

bool api_answers() {
    const auto run = shared::run_process({"curl", "-s", "-m", "2", "http://127.0.0.1:7337/api/status"});
    return run && run->succeeded() && !run->out.empty();
}

void hide_by_closing(const App& app) {
    std::optional<std::string> window;
    ASSERT_TRUE(eventually([&] { return (window = app.main_window()).has_value(); }, 60s)) << "no window to close";
    ASSERT_TRUE(test_support::x_tool({"wmctrl", "-i", "-c", *window}));
    ASSERT_TRUE(eventually([&] { return !app.main_window(); }, 20s)) << "the window did not hide";
}

// True when `condition` stays false for the whole of `period`.
template <class Condition>
bool never(Condition condition, std::chrono::milliseconds period) {
    return !eventually(condition, period);
}

std::string last_line(const std::string& text) {
    auto end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    const auto begin = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
}

// Starting the application again (the menu entry, the desktop file, the bare command) brings
// the running copy's window forward and ends with status 0; a start at login while a copy
// runs ends quietly. One icon, one process, one API.
TEST(DesktopLife, ASecondStartBringsTheRunningCopyForwardAndEnds) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start();
    ASSERT_TRUE(x) << x.error();
    auto bus = test_support::DbusSession::start();
    ASSERT_TRUE(bus) << bus.error();
    test_support::TempDir home;
    App first(home);
    ASSERT_NO_FATAL_FAILURE(hide_by_closing(first));
    ASSERT_TRUE(eventually([&] { return first.tray_icon().has_value(); }, 30s));

    auto again = App::start(home, {});
    EXPECT_EQ(again.wait_for_exit(30s), std::optional<int>(0)) << again.err();
    EXPECT_TRUE(eventually([&] { return first.main_window().has_value(); }, 20s)) << "the running copy's window did not come forward";
    const auto shown = first.main_window();
    if (shown) {
        if (auto shot = test_support::screenshot("root")) test_support::save_png(*shot, shot_path("second-start-brings-window.png"));
    }

    auto at_login = App::start(home, {"--background"});
    EXPECT_EQ(at_login.wait_for_exit(30s), std::optional<int>(0)) << at_login.err();
    EXPECT_EQ(at_login.err(), "");
    EXPECT_TRUE(first.process().running());
    // Only the first copy's windows exist: the later starts made none.
    EXPECT_TRUE(test_support::search_windows({"--pid", std::to_string(again.pid())}).empty());
}

// A service manager's stop (SIGTERM), Ctrl+C (SIGINT) and the end of the terminal or session
// (SIGHUP) end the application as "Quit" does: status 0, the sync server stopped in order, and
// the log's last line says it ended.
TEST(DesktopLife, TerminationSignalsQuitAsQuitDoes) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start();
    ASSERT_TRUE(x) << x.error();
    for (const auto& [number, name] :
         std::vector<std::pair<int, std::string>>{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        test_support::TempDir home;
        App app(home, {"--background"});
        ASSERT_TRUE(eventually([&] { return app.log().find("sync server listening") != std::string::npos; }, 60s)) << app.log();
        ASSERT_TRUE(eventually([&] { return app.tray_icon().has_value(); }, 30s));
        ASSERT_TRUE(api_answers());
        ASSERT_EQ(::kill(app.process().pid(), number), 0);
        EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
        const auto log = app.log();
        EXPECT_THAT(last_line(log), testing::EndsWith("ended with status 0")) << log;
        const auto quitting = log.find("received " + name + ": quitting");
        const auto server_end = log.find("sync server exited cleanly");
        EXPECT_NE(quitting, std::string::npos) << log;
        EXPECT_NE(server_end, std::string::npos) << log;
        EXPECT_LT(quitting, server_end) << log;
        EXPECT_FALSE(api_answers());
    }
}

// Port 7337 held by another program when the application starts, freed later: the API comes up
// once it is free, the log tells both, and meanwhile the tray icon says the API is offline and
// why (its tooltip, and the item's status asking for attention).
TEST(DesktopLife, TheApiComesUpOnceItsPortIsFreeAndTheTraySaysWhileItIsNot) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start(test_support::XembedTray::absent);
    ASSERT_TRUE(x) << x.error();
    auto bus = test_support::DbusSession::start();
    ASSERT_TRUE(bus) << bus.error();
    Watcher watcher;
    test_support::TempDir home;
    auto holder = std::make_optional<test_support::LoopbackListener>(7337);
    ASSERT_TRUE(holder->listening()) << "port 7337 is taken already";
    App app(home, {"--background"});
    ASSERT_TRUE(eventually([&] { return watcher.registrations() == 1; }, 60s)) << watcher.out() << "\napp: " << app.process().err();
    const auto item = watcher.last_item();

    json props;
    EXPECT_TRUE(eventually(
        [&] {
            props = probe({"props", item, test_support::sni::item_path});
            return props.is_object() && props["Status"] == "NeedsAttention";
        },
        30s))
        << props;
    ASSERT_TRUE(props.is_object()) << props;
    EXPECT_EQ(props["ToolTip"][2], "Kestrine Mission Control");
    EXPECT_THAT(props["ToolTip"][3].get<std::string>(),
                testing::StartsWith("Local API offline: port 7337 is not free (Address already in use)"));
    EXPECT_THAT(app.log(), testing::HasSubstr("could not bind 127.0.0.1:7337"));
    EXPECT_THAT(app.log(), testing::HasSubstr("trying again in 2 s"));

    holder.reset();
    EXPECT_TRUE(eventually(api_answers, 40s)) << "the API did not come up once the port was free\n" << app.log();
    EXPECT_TRUE(eventually(
        [&] {
            props = probe({"props", item, test_support::sni::item_path});
            return props.is_object() && props["Status"] == "Active" && props["ToolTip"][3] == "";
        },
        20s))
        << props;
    const auto log = app.log();
    EXPECT_LT(log.find("trying again"), log.find("sync server listening on http://127.0.0.1:7337")) << log;
    ASSERT_EQ(::kill(app.process().pid(), SIGTERM), 0);
    EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
}

// Started at login before the panel: the window waits for a tray instead of popping up, and a
// panel that restarts later does not bring it either.
TEST(DesktopLife, AtLoginTheWindowWaitsForASlowPanelAndIgnoresItsRestart) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start(test_support::XembedTray::absent);
    ASSERT_TRUE(x) << x.error();
    auto bus = test_support::DbusSession::start();
    ASSERT_TRUE(bus) << bus.error();
    test_support::TempDir home;
    App app(home, {"--background"});
    ASSERT_TRUE(eventually([&] { return app.log().find("started") != std::string::npos; }, 30s));
    EXPECT_TRUE(never([&] { return app.main_window().has_value(); }, 8s)) << "the window came before the panel had a chance";

    auto watcher = std::make_unique<Watcher>();
    ASSERT_TRUE(eventually([&] { return watcher->registrations() == 1; }, 30s)) << watcher->out() << "\napp: " << app.process().err();
    EXPECT_TRUE(never([&] { return app.main_window().has_value(); }, 3s));

    // The panel restarts.
    watcher.reset();
    EXPECT_TRUE(never([&] { return app.main_window().has_value(); }, 6s)) << "the panel's restart brought the window";
    watcher = std::make_unique<Watcher>();
    ASSERT_TRUE(eventually([&] { return watcher->registrations() == 1; }, 30s)) << watcher->out();
    EXPECT_TRUE(never([&] { return app.main_window().has_value(); }, 3s));
    // The wait never ran out: the panel came in time.
    EXPECT_THAT(app.process().err(), testing::Not(testing::HasSubstr("appeared within")));
    ASSERT_EQ(::kill(app.process().pid(), SIGTERM), 0);
    EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
}

// With no tray at all the window is the only way in: it comes once the wait is over, and goes
// again when a panel comes after all.
TEST(DesktopLife, AtLoginWithoutAnyTrayTheWindowComesAndGoesWhenATrayDoes) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start(test_support::XembedTray::absent);
    ASSERT_TRUE(x) << x.error();
    auto bus = test_support::DbusSession::start();
    ASSERT_TRUE(bus) << bus.error();
    test_support::TempDir home;
    App app(home, {"--background"});
    EXPECT_TRUE(never([&] { return app.main_window().has_value(); }, 15s)) << "the window came before the wait was over";
    EXPECT_TRUE(eventually([&] { return app.main_window().has_value(); }, 40s)) << app.process().err();
    EXPECT_THAT(app.process().err(), testing::HasSubstr("no system tray shows the icon"));

    Watcher watcher;
    ASSERT_TRUE(eventually([&] { return watcher.registrations() == 1; }, 30s)) << watcher.out();
    EXPECT_TRUE(eventually([&] { return !app.main_window(); }, 20s)) << "the window stayed once a tray showed the icon";
    EXPECT_TRUE(app.process().running());
    ASSERT_EQ(::kill(app.process().pid(), SIGTERM), 0);
    EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
}

// The names (as /proc gives them) of every process started by `pid`, and theirs, and so on.
std::multiset<std::string> descendants(pid_t pid) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        const auto self = static_cast<pid_t>(std::stol(name));
        children[parent].push_back(self);
        names[self] = line.substr(open + 1, close - open - 1);
    }
    std::multiset<std::string> out;
    std::vector<pid_t> frontier{pid};
    while (!frontier.empty()) {
        const auto at = frontier.back();
        frontier.pop_back();
        for (const auto child : children[at]) {
            out.insert(names[child]);
            frontier.push_back(child);
        }
    }
    return out;
}

bool runs_web_process(pid_t pid) { return descendants(pid).contains("WebKitWebProces"); }

void left_click(const std::string& window) {
    const auto g = test_support::window_geometry(window);
    ASSERT_TRUE(g);
    ASSERT_TRUE(test_support::x_tool(
        {"xdotool", "mousemove", std::to_string(g->x + g->width / 2), std::to_string(g->y + g->height / 2), "click", "1"}));
}

// In the background the application is only its icon, its API and its event loop: the status
// window's process, its web view and the web engine's processes come with the window and go a
// minute after the window is hidden, as often as the window is opened again.
TEST(DesktopLife, TheWebViewComesWithTheWindowAndGoesAMinuteAfterIt) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start();
    ASSERT_TRUE(x) << x.error();
    test_support::TempDir home;
    App app(home, {"--background"});
    ASSERT_TRUE(eventually([&] { return app.tray_icon().has_value(); }, 60s)) << app.process().err();
    ASSERT_TRUE(eventually(api_answers, 30s));
    EXPECT_TRUE(never([&] { return runs_web_process(app.process().pid()); }, 5s))
        << "a web process runs for a window never shown: " << ::testing::PrintToString(descendants(app.process().pid()));

    for (const int round : {1, 2}) {
        SCOPED_TRACE(round);
        std::optional<std::string> window;
        // A click that a busy machine's tray host lets fall is clicked again (a second one only
        // brings the same window forward).
        for (int click = 0; click < 3 && !window; ++click) {
            const auto icon = app.tray_icon();
            ASSERT_TRUE(icon) << "the tray icon went; the application " << (app.process().running() ? "runs" : "ended") << ": "
                              << app.process().err();
            ASSERT_NO_FATAL_FAILURE(left_click(*icon));
            static_cast<void>(eventually([&] { return (window = app.main_window()).has_value(); }, 20s));
        }
        ASSERT_TRUE(window) << "the tray icon's click never brought the window";
        EXPECT_TRUE(eventually([&] { return runs_web_process(app.process().pid()); }, 30s));
        // The page is there each time (its blue heading).
        EXPECT_TRUE(eventually(
            [&] {
                const auto shot = test_support::screenshot(*window);
                if (!shot) return false;
                for (int y = 0; y < shot->height; y += 2) {
                    for (int x_at = 0; x_at < shot->width; x_at += 2) {
                        const auto p = shot->at(x_at, y);
                        if (std::abs(p.r - 0x6f) < 12 && std::abs(p.g - 0xb1) < 12 && std::abs(p.b - 0xff) < 12) return true;
                    }
                }
                return false;
            },
            60s))
            << "the page did not render";
        ASSERT_NO_FATAL_FAILURE(hide_by_closing(app));
        EXPECT_TRUE(runs_web_process(app.process().pid())) << "let go at once: reopening soon would pay for it again";
        // The web engine's network process and the window's own process go too.
        EXPECT_TRUE(eventually([&] { return descendants(app.process().pid()).empty(); }, 100s))
            << ::testing::PrintToString(descendants(app.process().pid()));
    }
    EXPECT_TRUE(app.process().running());
}

// The window gives the exact entry an MCP client needs to start this copy's tool server, and
// its button puts it on the clipboard.
TEST(DesktopLife, TheStatusWindowGivesTheMcpClientConfigurationToCopy) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start();
    ASSERT_TRUE(x) << x.error();
    test_support::TempDir home;
    App app(home);
    std::optional<std::string> window;
    ASSERT_TRUE(eventually([&] { return (window = app.main_window()).has_value(); }, 60s)) << app.process().err();
    // The copy button, found by its colour once the page has the facts.
    std::optional<std::pair<int, int>> button;
    std::optional<test_support::Screenshot> shot;
    ASSERT_TRUE(eventually(
        [&] {
            shot = test_support::screenshot(*window);
            if (!shot) return false;
            long sum_x = 0, sum_y = 0, n = 0;
            for (int y = 0; y < shot->height; ++y) {
                for (int x_at = 0; x_at < shot->width; ++x_at) {
                    const auto p = shot->at(x_at, y);
                    if (std::abs(p.r - 0x25) <= 3 && std::abs(p.g - 0x63) <= 3 && std::abs(p.b - 0xeb) <= 3) {
                        sum_x += x_at, sum_y += y, ++n;
                    }
                }
            }
            if (n < 50) return false;
            button = std::make_pair(static_cast<int>(sum_x / n), static_cast<int>(sum_y / n));
            return true;
        },
        60s))
        << "no copy button on the page";
    test_support::save_png(*shot, shot_path("status-mcp.png"));
    ASSERT_TRUE(test_support::x_tool({"xdotool", "windowactivate", "--sync", *window}));
    ASSERT_TRUE(test_support::x_tool(
        {"xdotool", "mousemove", "--window", *window, std::to_string(button->first), std::to_string(button->second), "click", "1"}));

    json config;
    std::string pasted;
    EXPECT_TRUE(eventually(
        [&] {
            const auto run = shared::run_process({test_support::sni::debian_python, test_support::sni::script("clipboard_text.py")});
            if (!run || !run->succeeded()) return false;
            pasted = run->out;
            config = json::parse(pasted, nullptr, false);
            return config.is_object();
        },
        20s))
        << "the clipboard holds: " << pasted;
    ASSERT_TRUE(config.contains("mcpServers")) << pasted;
    ASSERT_EQ(config["mcpServers"].size(), 1u) << pasted;
    const auto& server = config["mcpServers"].begin().value();
    EXPECT_EQ(fs::path(server.value("command", "")), fs::canonical(ORVANE_BINARY)) << pasted;
    EXPECT_EQ(server.value("args", json::array()), json::array({"--mcp"})) << pasted;
}

}  // namespace
