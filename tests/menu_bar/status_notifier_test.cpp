// The tray icon as a StatusNotifierItem, checked on a private session bus against a test watcher
// (tests/menu_bar/sni_watcher.py) and read back as a panel reads it (tests/menu_bar/sni_probe.py).
#include "menu_bar/app_windows.hpp"
#include "menu_bar/sni_fixture.hpp"
#include "support/background_process.hpp"
#include "support/dbus_session.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::BackgroundProcess;
using test_support::eventually;
namespace fs = std::filesystem;

using test_support::main_title;
using test_support::module_built;
using test_support::sni::item_path;
using test_support::sni::probe;
using test_support::sni::Watcher;

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class App {
public:
    App(const test_support::TempDir& home, std::vector<std::string> extra_env = {}, std::vector<std::string> removals = {})
        : process_(start(home, std::move(extra_env), std::move(removals))) {}
    [[nodiscard]] BackgroundProcess& process() { return process_; }
    [[nodiscard]] std::optional<std::string> main_window() const {
        const auto ids = test_support::app_windows(process_.pid(), {"--all", "--onlyvisible", "--name", main_title});
        if (ids.empty()) return std::nullopt;
        return ids.front();
    }
    /// Whether the application embedded an XEmbed icon in the tray.
    [[nodiscard]] bool has_xembed_icon() const {
        for (const auto& id : test_support::search_windows({"--pid", std::to_string(process_.pid())})) {
            const auto info = test_support::x_tool({"xprop", "-id", id, "_XEMBED_INFO"});
            if (info && info->find('=') != std::string::npos) return true;
        }
        return false;
    }

private:
    static BackgroundProcess start(const test_support::TempDir& home, std::vector<std::string> extra_env,
                                   std::vector<std::string> removals) {
        shared::ChildProcess::Options options;
        options.env_overrides = {"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + home.path().string(), "NO_AT_BRIDGE=1",
                                 "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
        options.env_overrides.insert(options.env_overrides.end(), extra_env.begin(), extra_env.end());
        options.env_removals = {"WAYLAND_DISPLAY", "GDK_BACKEND"};
        options.env_removals.insert(options.env_removals.end(), removals.begin(), removals.end());
        auto process = BackgroundProcess::start({ORVANE_BINARY}, options);
        if (!process) throw std::runtime_error(process.error());
        return std::move(*process);
    }
    BackgroundProcess process_;
};

void hide_by_closing(const App& app) {
    std::optional<std::string> window;
    ASSERT_TRUE(eventually([&] { return (window = app.main_window()).has_value(); }, 20s)) << "no window to close";
    ASSERT_TRUE(test_support::x_tool({"wmctrl", "-i", "-c", *window}));
    ASSERT_TRUE(eventually([&] { return !app.main_window(); }, 20s)) << "the window did not hide";
}

// Layout rows as "label" or "-" for a separator, with the shortcut after a tab.
std::vector<std::string> menu_rows(const json& layout) {
    std::vector<std::string> rows;
    for (const auto& row : layout.at("rows")) {
        if (row.value("type", "standard") == "separator") {
            rows.push_back("-");
            continue;
        }
        std::string text = row.value("label", "");
        if (row.contains("shortcut")) text += "\t" + row["shortcut"].dump();
        rows.push_back(text);
    }
    return rows;
}

int row_id(const json& layout, std::string_view label) {
    for (const auto& row : layout.at("rows")) {
        if (row.value("label", "") == label) return row.at("id").get<int>();
    }
    return -1;
}

// The text in the top strip of a window, as OCR reads it.
std::string window_notice(const std::string& window) {
    const auto shot = test_support::screenshot(window);
    if (!shot) return {};
    const auto png = fs::current_path() / "gui-shots" / "no-tray-window.png";
    test_support::save_png(*shot, png);
    const auto strip = png.parent_path() / "no-tray-notice.png";
    if (!test_support::x_tool({"convert", png.string(), "-crop", fmt::format("{}x40+0+0", shot->width), "+repage", "-colorspace", "gray",
                               "-resize", "300%", strip.string()})) {
        return {};
    }
    return test_support::x_tool({"tesseract", strip.string(), "-", "--psm", "6"}).value_or("");
}

TEST(StatusNotifierTray, RegistersWithTheWatcherAndDoesWhatTheTrayMenuDoes) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    // An XEmbed tray runs as well: with a watcher present the item must win over it.
    auto x = test_support::XSession::start();
    ASSERT_TRUE(x) << x.error();
    auto bus = test_support::DbusSession::start();
    ASSERT_TRUE(bus) << bus.error();
    auto watcher = std::make_unique<Watcher>();
    test_support::TempDir home;
    App app(home);

    ASSERT_TRUE(eventually([&] { return watcher->registrations() == 1; }, 60s)) << watcher->out() << "\napp: " << app.process().err();
    const auto item = watcher->last_item();
    ASSERT_TRUE(eventually([&] { return app.main_window().has_value(); }, 60s)) << app.process().err();
    EXPECT_FALSE(app.has_xembed_icon()) << "an XEmbed icon beside the status-notifier item";

    const auto props = probe({"props", item, item_path});
    ASSERT_TRUE(props.is_object()) << props;
    EXPECT_EQ(props["Id"], "orvane-helper-tray");
    EXPECT_EQ(props["Title"], "Kestrine Mission Control");
    EXPECT_EQ(props["Status"], "Active");
    EXPECT_EQ(props["Category"], "ApplicationStatus");
    EXPECT_EQ(props["IconName"], "orvane-helper");
    EXPECT_EQ(props["ToolTip"][2], "Kestrine Mission Control");
    EXPECT_EQ(props["ItemIsMenu"], false);
    std::vector<int> sizes;
    for (const auto& pixmap : props["IconPixmap"]) {
        const int w = pixmap["width"], h = pixmap["height"];
        EXPECT_EQ(w, h);
        EXPECT_EQ(pixmap["bytes"], w * h * 4) << "ARGB32, four bytes a pixel";
        // The mark, not an empty square: some pixels opaque, some not.
        EXPECT_GT(pixmap["opaque_pixels"], 0);
        EXPECT_LT(pixmap["opaque_pixels"], w * h);
        sizes.push_back(w);
    }
    for (const int wanted : {22, 32}) EXPECT_NE(std::ranges::find(sizes, wanted), sizes.end()) << wanted << " px";

    const std::string menu = props.value("Menu", "");
    const auto layout = probe({"layout", item, menu});
    ASSERT_TRUE(layout.is_object()) << layout;
    EXPECT_EQ(layout["root"]["children-display"], "submenu");
    // The tray's rows in their order; rows the application adds besides these may sit among them.
    const std::vector<std::string> expected = {"Open Kestrine Mission Control", "-", "About Kestrine Mission Control", "Start at login",
                                               "Quit\t[[\"Control\",\"q\"]]"};
    auto rows = menu_rows(layout);
    std::erase_if(rows, [&](const std::string& row) { return std::ranges::find(expected, row) == expected.end(); });
    EXPECT_EQ(rows, expected) << layout.dump();

    // Rows that do not exist are refused, and the application carries on (0 is the menu itself,
    // which hosts tell about being opened and closed).
    for (const auto& bad : {std::vector<std::string>{"click", item, menu, "999"}, {"click", item, menu, "-1"}}) {
        EXPECT_FALSE(probe(bad).is_object()) << bad[3];
    }
    EXPECT_TRUE(app.process().running()) << app.process().err();

    // The primary activation (a left click in the panel) and "Open" show the hidden window.
    for (const std::string action : {"activate", "Open Kestrine Mission Control"}) {
        SCOPED_TRACE(action);
        ASSERT_NO_FATAL_FAILURE(hide_by_closing(app));
        const auto answer = action == "activate" ? probe({"activate", item, item_path})
                                                 : probe({"click", item, menu, std::to_string(row_id(layout, action))});
        EXPECT_TRUE(answer.is_object()) << answer;
        EXPECT_TRUE(eventually([&] { return app.main_window().has_value(); }, 20s)) << "the window did not come back";
    }

    // "About…" opens the About dialog.
    EXPECT_TRUE(probe({"click", item, menu, std::to_string(row_id(layout, "About Kestrine Mission Control"))}).is_object());
    EXPECT_TRUE(eventually(
        [&] {
            return !test_support::search_windows({"--all", "--onlyvisible", "--pid", std::to_string(app.process().pid()), "--name",
                                                  "^About Kestrine Mission Control$"})
                        .empty();
        },
        20s))
        << "no About dialog";

    // The panel restarts: meanwhile the XEmbed icon stands in; the new watcher gets the item again.
    watcher.reset();
    EXPECT_TRUE(eventually([&] { return app.has_xembed_icon(); }, 30s)) << "no XEmbed icon without a watcher";
    watcher = std::make_unique<Watcher>();
    ASSERT_TRUE(eventually([&] { return watcher->registrations() == 1; }, 30s)) << watcher->out();
    EXPECT_EQ(watcher->last_item(), item);
    EXPECT_TRUE(eventually([&] { return !app.has_xembed_icon(); }, 30s)) << "the XEmbed icon stayed";

    // "Quit" ends the application with status 0, also with its window hidden.
    ASSERT_NO_FATAL_FAILURE(hide_by_closing(app));
    EXPECT_TRUE(probe({"click", item, menu, std::to_string(row_id(layout, "Quit"))}).is_object());
    EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
}

// The "Start at login" row, clicked in the panel's copy of the menu: its check mark is the
// autostart entry on disk, and the panel hears of each change.
TEST(StatusNotifierTray, StartAtLoginRowWritesTheAutostartEntryAndTellsThePanel) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start();
    ASSERT_TRUE(x) << x.error();
    auto bus = test_support::DbusSession::start();
    ASSERT_TRUE(bus) << bus.error();
    Watcher watcher;

    const std::string entry_name = "com.kestrineproject.helper.desktop";
    const std::string exec_line = fmt::format("Exec=\"{}\" --background\n", ORVANE_BINARY);
    struct Case {
        std::string name;
        bool package_entry;  ///< the package's entry in the system autostart folder starts it
        bool config_home;    ///< XDG_CONFIG_HOME set (else ~/.config)
        int first_state;
        // What the per-user entry holds after each of two clicks: "" absent, else a line it has.
        std::string after_first, after_second;
    } cases[] = {
        // The entry it writes names the program in TryExec, so a removed program leaves no
        // entry that fails at every login.
        {"no package entry", false, false, 0, fmt::format("TryExec={}\n{}", ORVANE_BINARY, exec_line), ""},
        // Switched back on, only the override goes: no per-user copy of the package's entry.
        {"the package's entry", true, true, 1, "Hidden=true\n", ""},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir home;
        const auto system_dir = home.path() / "etc-xdg";
        fs::create_directories(system_dir / "autostart");
        if (c.package_entry) {
            test_support::write_text(system_dir / "autostart" / entry_name,
                                     "[Desktop Entry]\nType=Application\nExec=orvane-helper --background\n");
        }
        std::vector<std::string> env = {"XDG_CONFIG_DIRS=" + system_dir.string()};
        const auto config = c.config_home ? home.path() / "config" : home.path() / ".config";
        if (c.config_home) env.push_back("XDG_CONFIG_HOME=" + config.string());
        const auto user_entry = config / "autostart" / entry_name;
        App app(home, env, {"XDG_CONFIG_HOME"});
        ASSERT_TRUE(eventually([&] { return watcher.registrations() == static_cast<std::size_t>(run + 1); }, 60s))
            << watcher.out() << "\napp: " << app.process().err();
        ++run;
        const auto item = watcher.last_item();
        const std::string menu = probe({"props", item, item_path}).value("Menu", "");

        const auto layout = probe({"layout", item, menu});
        ASSERT_TRUE(layout.is_object()) << layout;
        const int id = row_id(layout, "Start at login");
        ASSERT_GT(id, 0) << layout.dump();
        // Between "About…" and "Quit".
        EXPECT_EQ(row_id(layout, "About Kestrine Mission Control"), id - 1);
        EXPECT_EQ(row_id(layout, "Quit"), id + 1);
        for (const auto& row : layout["rows"]) {
            if (row["id"] != id) continue;
            EXPECT_EQ(row.value("toggle-type", ""), "checkmark");
            EXPECT_EQ(row.value("toggle-state", -1), c.first_state);
        }

        int state = c.first_state;
        for (const auto& expected_file : {c.after_first, c.after_second}) {
            state = 1 - state;
            const auto change = probe({"toggle", item, menu, std::to_string(id)});
            ASSERT_TRUE(change.is_object()) << change;
            EXPECT_EQ(change["ItemsPropertiesUpdated"][std::to_string(id)]["toggle-state"], state) << change;
            EXPECT_TRUE(change.contains("LayoutUpdated")) << change;
            const auto reread = probe({"layout", item, menu});
            for (const auto& row : reread["rows"]) {
                if (row["id"] == id) {
                    EXPECT_EQ(row.value("toggle-state", -1), state);
                }
            }
            if (expected_file.empty()) {
                EXPECT_FALSE(fs::exists(user_entry));
            } else {
                EXPECT_NE(test_support::read_text(user_entry).find(expected_file), std::string::npos)
                    << test_support::read_text(user_entry);
            }
        }
        // The package's own entry is never touched.
        EXPECT_EQ(fs::exists(system_dir / "autostart" / entry_name), c.package_entry);
        EXPECT_TRUE(probe({"click", item, menu, std::to_string(row_id(layout, "Quit"))}).is_object());
        EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
    }

    // A choice that cannot be saved is said, and the mark keeps telling the truth.
    test_support::TempDir home;
    test_support::write_text(home.path() / ".config" / "autostart", "a file where the folder belongs\n");
    App app(home, {"XDG_CONFIG_DIRS=" + (home.path() / "etc-xdg").string()}, {"XDG_CONFIG_HOME"});
    ASSERT_TRUE(eventually([&] { return watcher.registrations() == static_cast<std::size_t>(run + 1); }, 60s))
        << watcher.out() << "\napp: " << app.process().err();
    const auto item = watcher.last_item();
    const std::string menu = probe({"props", item, item_path}).value("Menu", "");
    const auto layout = probe({"layout", item, menu});
    ASSERT_TRUE(layout.is_object()) << layout;
    const auto change = probe({"toggle", item, menu, std::to_string(row_id(layout, "Start at login"))});
    ASSERT_TRUE(change.is_object()) << change;
    EXPECT_EQ(change["ItemsPropertiesUpdated"][std::to_string(row_id(layout, "Start at login"))]["toggle-state"], 0) << change;
    EXPECT_TRUE(eventually([&] { return app.process().err().find("cannot switch on starting at login") != std::string::npos; }, 10s))
        << app.process().err();
    EXPECT_TRUE(app.process().running());
}

// A panel's EventGroup holds events that arrive together: however many clicks on a row it
// holds, the row acts once, as for one click; ids of no row come back as errors.
TEST(StatusNotifierTray, AGroupOfClicksOnARowActsOnce) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start();
    ASSERT_TRUE(x) << x.error();
    auto bus = test_support::DbusSession::start();
    ASSERT_TRUE(bus) << bus.error();
    Watcher watcher;
    test_support::TempDir home;
    App app(home, {"XDG_CONFIG_DIRS=" + (home.path() / "etc-xdg").string()}, {"XDG_CONFIG_HOME"});
    ASSERT_TRUE(eventually([&] { return watcher.registrations() == 1; }, 60s)) << watcher.out() << "\napp: " << app.process().err();
    const auto item = watcher.last_item();
    const std::string menu = probe({"props", item, item_path}).value("Menu", "");
    const auto layout = probe({"layout", item, menu});
    ASSERT_TRUE(layout.is_object()) << layout;
    const int id = row_id(layout, "Start at login");
    ASSERT_GT(id, 0) << layout.dump();
    const auto user_entry = home.path() / ".config/autostart/com.kestrineproject.helper.desktop";

    // 3,000 clicks (an even number: each acting would leave it off), then one group with a
    // row that does not exist.
    EXPECT_EQ(probe({"click-group", item, menu, "3000", std::to_string(id)}), json({{"idErrors", json::array()}}));
    // The menu answers in turn: this layout is read once the group has been acted on.
    const auto reread = probe({"layout", item, menu});
    for (const auto& row : reread["rows"]) {
        if (row["id"] == id) {
            EXPECT_EQ(row.value("toggle-state", -1), 1);
        }
    }
    EXPECT_TRUE(fs::exists(user_entry));
    EXPECT_EQ(probe({"click-group", item, menu, "2", std::to_string(id), "999"}), json({{"idErrors", {999, 999}}}));
    EXPECT_TRUE(probe({"layout", item, menu}).is_object());
    EXPECT_FALSE(fs::exists(user_entry));
    EXPECT_TRUE(probe({"click", item, menu, std::to_string(row_id(layout, "Quit"))}).is_object());
    EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
}

TEST(StatusNotifierTray, WithoutAnyTrayClosingTheWindowQuitsUntilATrayAppears) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto x = test_support::XSession::start(test_support::XembedTray::absent);
    ASSERT_TRUE(x) << x.error();
    auto bus = test_support::DbusSession::start();
    ASSERT_TRUE(bus) << bus.error();
    test_support::TempDir home;
    App app(home);
    constexpr std::string_view no_tray = "no system tray shows the icon";

    ASSERT_TRUE(eventually([&] { return count(app.process().err(), no_tray) == 1; }, 60s)) << app.process().err();
    ASSERT_TRUE(eventually([&] { return app.main_window().has_value(); }, 60s)) << app.process().err();
    // The window says so too, above the page.
    std::string notice;
    EXPECT_TRUE(eventually(
        [&] {
            notice = window_notice(*app.main_window());
            return notice.find("No system tray") != std::string::npos;
        },
        30s))
        << "read at the top of the window: " << notice;

    // A panel starts: closing hides again, and the application stays.
    auto watcher = std::make_unique<Watcher>();
    ASSERT_TRUE(eventually([&] { return watcher->registrations() == 1; }, 30s)) << watcher->out();
    const auto item = watcher->last_item();
    ASSERT_TRUE(eventually([&] { return count(app.process().err(), "the tray icon shows now") == 1; }, 30s));
    ASSERT_NO_FATAL_FAILURE(hide_by_closing(app));
    EXPECT_TRUE(app.process().running());

    // It goes again: the window comes back on the item's own activation, and closing it now quits.
    watcher.reset();
    ASSERT_TRUE(eventually([&] { return count(app.process().err(), no_tray) == 2; }, 30s)) << app.process().err();
    EXPECT_TRUE(probe({"activate", item, item_path}).is_object());
    ASSERT_TRUE(eventually([&] { return app.main_window().has_value(); }, 20s));
    ASSERT_TRUE(test_support::x_tool({"wmctrl", "-i", "-c", *app.main_window()}));
    EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
}

// With a watcher on the bus the application is a native Wayland client, with or without an X
// server (XWayland) beside the compositor: it needs X only for an XEmbed icon.
TEST(StatusNotifierTray, OnAWaylandDesktopTheAppRunsAsANativeClient) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    for (const bool x_server_beside : {false, true}) {
        SCOPED_TRACE(x_server_beside ? "with an X server beside" : "with no X server");
        std::optional<test_support::XSession> x;
        if (x_server_beside) {
            auto started = test_support::XSession::start();
            ASSERT_TRUE(started) << started.error();
            x.emplace(std::move(*started));
        }
        auto bus = test_support::DbusSession::start();
        ASSERT_TRUE(bus) << bus.error();
        test_support::TempDir home;
        // Weston's headless backend: a real compositor with no screen.
        shared::ChildProcess::Options options;
        options.env_overrides = {"XDG_RUNTIME_DIR=" + home.path().string()};
        options.env_removals = {"DISPLAY", "WAYLAND_DISPLAY"};
        auto compositor =
            BackgroundProcess::start({"weston", "--backend=headless-backend.so", "--socket=wayland-orvane-test", "--idle-time=0"}, options);
        ASSERT_TRUE(compositor) << compositor.error();
        const auto socket = home.path() / "wayland-orvane-test";
        ASSERT_TRUE(eventually([&] { return fs::exists(socket) || !compositor->running(); }, 30s) && compositor->running())
            << compositor->err();
        Watcher watcher;
        std::vector<std::string> removals;
        if (!x_server_beside) removals.push_back("DISPLAY");
        App app(home, {"WAYLAND_DISPLAY=wayland-orvane-test"}, removals);

        ASSERT_TRUE(eventually([&] { return watcher.registrations() == 1 || !app.process().running(); }, 60s))
            << watcher.out() << "\napp: " << app.process().err();
        ASSERT_TRUE(app.process().running()) << app.process().err();
        const auto item = watcher.last_item();
        const auto props = probe({"props", item, item_path});
        EXPECT_EQ(props.value("Id", ""), "orvane-helper-tray") << props;
        EXPECT_TRUE(eventually(
            [] {
                const auto run = shared::run_process({"curl", "-s", "-m", "2", "http://127.0.0.1:7337/api/status"});
                return run && run->succeeded() && !run->out.empty();
            },
            30s))
            << "the API did not answer";
        if (x_server_beside) {
            EXPECT_TRUE(test_support::search_windows({"--pid", std::to_string(app.process().pid())}).empty())
                << "the application made X windows";
        }
        const auto layout = probe({"layout", item, props.value("Menu", "")});
        ASSERT_TRUE(layout.is_object()) << layout;
        EXPECT_TRUE(probe({"click", item, props.value("Menu", ""), std::to_string(row_id(layout, "Quit"))}).is_object());
        EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
    }
}

}  // namespace
