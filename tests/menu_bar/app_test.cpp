// The menu-bar application driven as a user would: on a private X display with a window manager
// and a system tray, through the window manager, the tray icon, its menu and the keyboard.
#include "menu_bar/app_windows.hpp"
#include "support/loopback_listener.hpp"
#include "support/background_process.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/fd.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProcess;
using test_support::eventually;
using test_support::Screenshot;
using test_support::x_tool;
namespace fs = std::filesystem;
using test_support::main_title;
using test_support::module_built;
using test_support::shot_path;

class App {
public:
    explicit App(const test_support::TempDir& home, std::vector<std::string> args = {}) : process_(start(home, std::move(args))) {}

    [[nodiscard]] BackgroundProcess& process() { return process_; }
    [[nodiscard]] std::string pid() const { return std::to_string(process_.pid()); }

    /// The application's visible main window, if any.
    [[nodiscard]] std::optional<std::string> main_window() const {
        return first(test_support::app_windows(process_.pid(), {"--all", "--onlyvisible", "--name", main_title}));
    }

    /// The icon the application embedded in the tray (the window carrying XEmbed information).
    [[nodiscard]] std::optional<std::string> tray_icon() const {
        for (const auto& id : test_support::search_windows({"--pid", pid()})) {
            const auto info = x_tool({"xprop", "-id", id, "_XEMBED_INFO"});
            if (info && info->find('=') != std::string::npos) return id;
        }
        return std::nullopt;
    }

    /// The tray menu while it is open.
    [[nodiscard]] std::optional<std::string> open_menu() const {
        for (const auto& id : test_support::search_windows({"--all", "--onlyvisible", "--pid", pid(), "--classname", "orvane-helper"})) {
            const auto type = x_tool({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"});
            if (type && type->find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos) return id;
        }
        return std::nullopt;
    }

    static std::vector<std::string> lines(const std::optional<std::string>& text) {
        std::vector<std::string> out;
        if (!text) return out;
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) out.push_back(line);
        }
        return out;
    }

private:
    static std::optional<std::string> first(const std::vector<std::string>& ids) {
        if (ids.empty()) return std::nullopt;
        return ids.front();
    }

    static BackgroundProcess start(const test_support::TempDir& home, std::vector<std::string> args) {
        shared::ChildProcess::Options options;
        options.env_overrides = {
            "HOME=" + home.path().string(),
            "XDG_RUNTIME_DIR=" + home.path().string(),
            "GDK_BACKEND=x11",
            "NO_AT_BRIDGE=1",
            // GTK, fontconfig and WebKit keep caches for the life of the process on purpose;
            // the leak report at exit would only list those.
            "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
        };
        // The blur of the status page needs WebKit's compositing mode.
        options.env_removals = {"WAYLAND_DISPLAY", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"};
        args.insert(args.begin(), ORVANE_BINARY);
        options.env_removals.push_back("XDG_STATE_HOME");
        // No session bus: copies have nothing to meet on, so each runs on its own (the single
        // copy of a session with a bus is tested in desktop_life_test.cpp).
        options.env_removals.push_back("DBUS_SESSION_BUS_ADDRESS");
        auto process = BackgroundProcess::start(args, options);
        if (!process) throw std::runtime_error(process.error());
        return std::move(*process);
    }

    BackgroundProcess process_;
};

struct Point {
    int x, y;
};

std::optional<Point> centre_of(const std::string& window) {
    const auto g = test_support::window_geometry(window);
    if (!g || g->width <= 0) return std::nullopt;
    return Point{g->x + g->width / 2, g->y + g->height / 2};
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_TRUE(x_tool(args).has_value()) << args[1];
}

bool near(Screenshot::Pixel p, int r, int g, int b, int tolerance) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

// What the status page must look like: the page colour around a translucent card, the card's
// blue heading and green status pill inside it.
std::string page_problems(const Screenshot& shot) {
    for (const auto [x, y] : {Point{5, 5}, Point{shot.width - 5, 5}, Point{5, shot.height - 5}, Point{shot.width - 5, shot.height - 5}}) {
        const auto p = shot.at(x, y);
        if (!near(p, 0x06, 0x0a, 0x1a, 1)) return fmt::format("page colour at {},{} is {},{},{}", x, y, p.r, p.g, p.b);
    }
    // Down the middle: page colour, then the card's border, then the card's own fill.
    const int mid = shot.width / 2;
    int top = 0;
    while (top < shot.height && near(shot.at(mid, top), 0x06, 0x0a, 0x1a, 1)) ++top;
    if (top >= shot.height / 2) return "no card in the middle of the page";
    // rgba(8, 16, 34, 0.62) over #060a1a.
    const auto fill = shot.at(mid, top + 8);
    if (!near(fill, 7, 14, 31, 2)) return fmt::format("card fill is {},{},{}", fill.r, fill.g, fill.b);
    int bottom = shot.height - 1;
    while (bottom > top && near(shot.at(mid, bottom), 0x06, 0x0a, 0x1a, 1)) --bottom;
    bool heading = false, pill = false;
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const auto p = shot.at(x, y);
            heading = heading || near(p, 0x6f, 0xb1, 0xff, 12);
            pill = pill || near(p, 0x4a, 0xde, 0x80, 12);
        }
    }
    if (!heading) return "no heading colour #6fb1ff in the card";
    if (!pill) return "no status pill colour #4ade80 in the card";
    return {};
}

// The menu's rows from top to bottom: 't' a band of text, '-' a separator line.
std::string menu_structure(const Screenshot& shot) {
    const auto bg = shot.at(shot.width / 2, 4);
    std::string bands;
    char last = ' ';
    for (int y = 1; y < shot.height - 1; ++y) {
        int differing = 0;
        std::set<std::tuple<int, int, int>> colours;
        for (int x = 1; x < shot.width - 1; ++x) {
            const auto p = shot.at(x, y);
            if (near(p, bg.r, bg.g, bg.b, 8)) continue;
            ++differing;
            colours.insert({p.r, p.g, p.b});
        }
        const int inner = shot.width - 2;
        char kind = ' ';
        if (differing * 10 >= inner * 9 && colours.size() <= 3)
            kind = '-';
        else if (differing > 4)
            kind = 't';
        if (kind != last && kind != ' ') bands += kind;
        last = kind;
    }
    return bands;
}

std::vector<std::string> ocr_lines(const Screenshot& shot, std::string_view name) {
    const auto png = shot_path(name);
    test_support::save_png(shot, png);
    const auto big = png.parent_path() / ("big-" + std::string(name));
    EXPECT_TRUE(x_tool({"convert", png.string(), "-colorspace", "gray", "-resize", "400%", big.string()}));
    return App::lines(x_tool({"tesseract", big.string(), "-", "--psm", "6"}));
}

std::optional<std::string> api_status() {
    const auto out = x_tool({"curl", "-s", "-m", "2", "http://127.0.0.1:7337/api/status"});
    if (!out || out->empty()) return std::nullopt;
    return out;
}

// Opens the tray menu of `app` with the right button and picks the row reached by `downs`
// presses of the Down key (the separator is skipped, as a user's keyboard skips it).
void choose_from_menu(const App& app, int downs) {
    const auto icon = app.tray_icon();
    ASSERT_TRUE(icon);
    const auto at = centre_of(*icon);
    ASSERT_TRUE(at);
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", std::to_string(at->x), std::to_string(at->y), "click", "3"}));
    ASSERT_TRUE(eventually([&] { return app.open_menu().has_value(); }, 20s)) << "the menu did not open";
    std::vector<std::string> keys(static_cast<std::size_t>(downs), "Down");
    keys.insert(keys.begin(), "key");
    keys.push_back("Return");
    ASSERT_NO_FATAL_FAILURE(xdotool(keys));
}

void hide_by_closing(const App& app) {
    std::optional<std::string> window;
    ASSERT_TRUE(eventually([&] { return (window = app.main_window()).has_value(); }, 10s)) << "no window to close";
    ASSERT_TRUE(x_tool({"wmctrl", "-i", "-c", *window}));
    ASSERT_TRUE(eventually([&] { return !app.main_window(); }, 20s)) << "the window did not hide";
}

TEST(MenuBarApp, WithoutADisplaySaysSoInOneLineAndFails) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    struct Case {
        std::vector<std::string> overrides;
        std::string expected;
    } cases[] = {
        {{}, "no graphical display"},
        // A display number nobody serves.
        {{"DISPLAY=:64999"}, "cannot open display \":64999\""},
    };
    for (const auto& c : cases) {
        shared::ChildProcess::Options options;
        options.env_overrides = c.overrides;
        options.env_removals = {"WAYLAND_DISPLAY"};
        if (c.overrides.empty()) options.env_removals.push_back("DISPLAY");
        const auto run = test_support::run_helper({}, {}, options);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
        EXPECT_TRUE(run.err.starts_with("[orvane-helper] ")) << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

TEST(MenuBarApp, LivesInTheTrayUntilQuit) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto session = test_support::XSession::start();
    ASSERT_TRUE(session) << session.error();
    test_support::TempDir home;
    App first(home);

    // The window comes up at 800 x 600 with the status page rendered.
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
            window = first.main_window().value_or("");
            return !window.empty();
        },
        60s))
        << "no window; stderr: " << first.process().err();
    const auto geometry = test_support::window_geometry(window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 800);
    EXPECT_EQ(geometry->height, 600);
    std::optional<Screenshot> page;
    std::string problem = "no screenshot";
    const bool rendered = eventually(
        [&] {
            page = test_support::screenshot(window);
            problem = page ? page_problems(*page) : "no screenshot";
            return problem.empty();
        },
        60s);
    if (page) test_support::save_png(*page, shot_path("status-window.png"));
    ASSERT_TRUE(rendered) << problem << " (see " << shot_path("status-window.png") << ")";

    EXPECT_TRUE(eventually([] { return api_status().has_value(); }, 30s)) << "the API did not answer";

    // Closing hides the window; the application and its API stay.
    ASSERT_NO_FATAL_FAILURE(hide_by_closing(first));
    EXPECT_TRUE(first.process().running());
    EXPECT_TRUE(api_status().has_value());

    // A left click shows the window when the button goes up, not when it goes down.
    const auto icon = first.tray_icon();
    ASSERT_TRUE(icon) << "no tray icon";
    const auto at = centre_of(*icon);
    ASSERT_TRUE(at);
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", std::to_string(at->x), std::to_string(at->y), "mousedown", "1"}));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(first.main_window()) << "the window came on the press";
    ASSERT_NO_FATAL_FAILURE(xdotool({"mouseup", "1"}));
    EXPECT_TRUE(eventually([&] { return first.main_window().has_value(); }, 20s)) << "the window did not come back";

    // Minimized, then a left click: restored and focused.
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowminimize", "--sync", window}));
    ASSERT_TRUE(eventually([&] { return !first.main_window(); }, 20s));
    ASSERT_NO_FATAL_FAILURE(xdotool({"click", "1"}));
    EXPECT_TRUE(eventually(
        [&] {
            return first.main_window().has_value() && x_tool({"xdotool", "getactivewindow"}) == window + "\n";
        },
        20s))
        << "the window was not restored and focused";

    // The right button opens the menu: its rows in order, with a separator after the first.
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", std::to_string(at->x), std::to_string(at->y), "click", "3"}));
    std::optional<std::string> menu;
    ASSERT_TRUE(eventually([&] { return (menu = first.open_menu()).has_value(); }, 20s)) << "the menu did not open";
    EXPECT_TRUE(first.main_window()) << "the right button changed the window";
    std::optional<Screenshot> menu_shot;
    ASSERT_TRUE(eventually([&] { return (menu_shot = test_support::screenshot(*menu)).has_value(); }, 10s));
    EXPECT_EQ(menu_structure(*menu_shot), "t-ttt");
    const auto rows = ocr_lines(*menu_shot, "tray-menu.png");
    ASSERT_EQ(rows.size(), 4u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "Open Kestrine Mission Control");
    EXPECT_EQ(rows[1], "About Kestrine Mission Control");
    // The check box before the text reads as a stray mark or two, if at all.
    EXPECT_TRUE(std::regex_match(rows[2], std::regex("(.{1,3} )?Start at login"))) << rows[2];
    // The shortcut shows beside "Quit"; OCR may read the l of "Ctrl" as an i.
    EXPECT_TRUE(std::regex_match(rows[3], std::regex("Quit +Ctr[li1]\\+Q"))) << rows[3];
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(eventually([&] { return !first.open_menu(); }, 10s));

    // "Open" brings the hidden window back.
    ASSERT_NO_FATAL_FAILURE(hide_by_closing(first));
    ASSERT_NO_FATAL_FAILURE(choose_from_menu(first, 1));
    EXPECT_TRUE(eventually([&] { return first.main_window().has_value(); }, 20s));

    // "About…" opens the About dialog: name, version and copyright; the licence behind its button.
    ASSERT_NO_FATAL_FAILURE(choose_from_menu(first, 2));
    std::optional<std::string> about;
    ASSERT_TRUE(eventually(
        [&] {
            const auto ids = test_support::search_windows(
                {"--all", "--onlyvisible", "--pid", first.pid(), "--name", "^About Kestrine Mission Control$"});
            if (!ids.empty()) about = ids.front();
            return about.has_value();
        },
        20s))
        << "no About dialog";
    std::string about_text;
    const auto about_says = [&](std::string_view shot_name, const std::vector<std::string>& wanted) {
        return eventually(
            [&] {
                const auto shot = test_support::screenshot(*about);
                if (!shot) return false;
                about_text.clear();
                for (const auto& line : ocr_lines(*shot, shot_name)) about_text += line + "\n";
                return std::ranges::all_of(wanted, [&](const std::string& w) { return about_text.find(w) != std::string::npos; });
            },
            30s);
    };
    EXPECT_TRUE(about_says("about.png", {"Kestrine Mission Control\n0.2.1\n", "Copyright 2026 Kestrine Project"})) << about_text;
    // Its "License" button, at the bottom left, shows the licence the package states.
    const auto box = test_support::window_geometry(*about);
    ASSERT_TRUE(box);
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowactivate", "--sync", *about}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", "--window", *about, "50", std::to_string(box->height - 25), "click", "1"}));
    EXPECT_TRUE(about_says("about-licence.png", {"All rights reserved."})) << about_text;
    ASSERT_TRUE(x_tool({"wmctrl", "-i", "-c", *about}));

    // "Start at login" writes the per-user autostart entry; chosen again, it removes it. (An
    // installed package's entry would make the first choice a switch-off instead.)
    const auto entry = home.path() / ".config/autostart/com.kestrineproject.helper.desktop";
    if (!fs::exists("/etc/xdg/autostart/com.kestrineproject.helper.desktop")) {
        ASSERT_NO_FATAL_FAILURE(choose_from_menu(first, 3));
        EXPECT_TRUE(eventually([&] { return fs::exists(entry); }, 10s)) << "no autostart entry";
        ASSERT_NO_FATAL_FAILURE(choose_from_menu(first, 3));
        EXPECT_TRUE(eventually([&] { return !fs::exists(entry); }, 10s)) << "the autostart entry stayed";
    }

    // Without a session bus, a second copy shows its own window and icon while the first keeps the API.
    App second(home);
    EXPECT_TRUE(eventually([&] { return second.main_window() && second.tray_icon(); }, 60s))
        << "the second copy shows no window or icon; stderr: " << second.process().err();
    EXPECT_TRUE(first.main_window());
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(second.process().running()) << second.process().err();
    EXPECT_TRUE(api_status().has_value());

    // "Quit" ends the first with status 0, its hidden or shown window notwithstanding.
    ASSERT_NO_FATAL_FAILURE(choose_from_menu(first, 4));
    EXPECT_EQ(first.process().wait_for_exit(30s), std::optional<int>(0)) << first.process().err();
    // The second copy lives on without the first. (It takes the API over at its next bind
    // retry, which may come at once or a minute later: the desktop-life tests check that.)
    EXPECT_TRUE(second.process().running());

    ASSERT_NO_FATAL_FAILURE(hide_by_closing(second));
    ASSERT_NO_FATAL_FAILURE(choose_from_menu(second, 4));
    EXPECT_EQ(second.process().wait_for_exit(30s), std::optional<int>(0)) << second.process().err();
}

}  // namespace

TEST(MenuBarApp, InTheBackgroundOnlyTheTrayAndTheApiComeUpAndTheLogSaysSo) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto session = test_support::XSession::start();
    ASSERT_TRUE(session) << session.error();
    test_support::TempDir home;
    App app(home, {"--background"});
    ASSERT_TRUE(eventually([&] { return app.tray_icon().has_value(); }, 60s)) << "no tray icon; stderr: " << app.process().err();
    EXPECT_TRUE(eventually([] { return api_status().has_value(); }, 30s)) << "the API did not answer";
    EXPECT_FALSE(app.main_window()) << "a window came up";

    const auto log = home.path() / ".local/state/orvane-helper/orvane-helper.log";
    EXPECT_TRUE(eventually([&] { return test_support::read_text(log).find("sync server listening") != std::string::npos; }, 30s))
        << test_support::read_text(log);
    const auto text = test_support::read_text(log);
    EXPECT_THAT(text, testing::HasSubstr(" orvane-helper 0.2.1 started (pid " + app.pid() + ") in the background\n"));
    EXPECT_THAT(text, testing::HasSubstr(" info: [orvane-helper] sync server listening on http://127.0.0.1:7337\n"));

    // The window is there for the asking: a left click on the icon shows it.
    const auto icon = app.tray_icon();
    ASSERT_TRUE(icon);
    const auto at = centre_of(*icon);
    ASSERT_TRUE(at);
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", std::to_string(at->x), std::to_string(at->y), "click", "1"}));
    EXPECT_TRUE(eventually([&] { return app.main_window().has_value(); }, 30s)) << "the window did not come";
}

namespace {

// The status page's text as OCR reads it (light text on a dark page: inverted first), its
// lines joined with spaces, since a long sentence wraps.
std::string page_text(const std::string& window, std::string_view name) {
    const auto shot = test_support::screenshot(window);
    if (!shot) return {};
    const auto png = shot_path(name);
    test_support::save_png(*shot, png);
    const auto big = png.parent_path() / ("big-" + std::string(name));
    if (!x_tool({"convert", png.string(), "-colorspace", "gray", "-negate", "-resize", "300%", big.string()})) return {};
    std::string text;
    for (const auto& line : App::lines(x_tool({"tesseract", big.string(), "-", "--psm", "6"}))) text += line + " ";
    return text;
}

}  // namespace

// The status window says what is true, and keeps saying it as things change: who serves the
// API (this copy, another copy, another program), the version, the store, the browsers.
TEST(MenuBarApp, StatusWindowTellsWhoServesTheApiAndWhatIsSetUp) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto session = test_support::XSession::start();
    ASSERT_TRUE(session) << session.error();
    test_support::TempDir home;
    // Chrome's manifest names a copy that was moved away since.
    test_support::write_text(home.path() / ".config/google-chrome/NativeMessagingHosts/com.kestrineproject.helper.json",
                             R"({"allowed_origins": [], "description": "", "name": "com.kestrineproject.helper",)"
                             R"( "path": "/gone/orvane-helper", "type": "stdio"})");
    const auto says = [](const App& app, std::string_view name, const std::vector<std::string>& wanted, std::string& read) {
        return eventually(
            [&] {
                const auto window = app.main_window();
                if (!window) return false;
                read = page_text(*window, name);
                return std::ranges::all_of(wanted, [&](const std::string& w) { return read.find(w) != std::string::npos; });
            },
            60s);
    };
    std::string read;
    {
        auto other_program = std::make_optional<test_support::LoopbackListener>(7337);
        ASSERT_TRUE(other_program->listening()) << "port 7337 is taken already";
        App app(home);
        EXPECT_TRUE(says(app, "status-port-held.png",
                         {"API offline", "Another program holds port 7337", "Version 0.2.1", "Brain store:", "not created yet",
                          "Chrome: names /gone/orvane-helper, which no longer exists"},
                         read))
            << read;
        // The other program goes; this copy's server, trying again meanwhile, takes the port,
        // and the window, still open, now says so.
        other_program.reset();
        EXPECT_TRUE(says(app, "status-port-freed.png", {"helper online", "This copy serves the local API"}, read)) << read;
    }
    // The port free again: the first copy serves the API, a second copy says that it does not.
    App first(home);
    EXPECT_TRUE(says(first, "status-serving.png", {"helper online", "This copy serves the local API"}, read)) << read;
    App second(home);
    EXPECT_TRUE(says(second, "status-other-copy.png", {"Another copy of Kestrine Mission Control (0.2.1) serves the local API"}, read))
        << read;
}

// The page is the application's, not a web page: the right button brings no browser menu
// (Back, Reload…), and Ctrl+Q, pressed with the page focused, quits as the tray's "Quit" does.
TEST(MenuBarApp, ThePageHasNoBrowserMenuAndCtrlQQuits) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    auto session = test_support::XSession::start();
    ASSERT_TRUE(session) << session.error();
    test_support::TempDir home;
    App app(home);
    std::string read;
    // Once the facts show, the page has loaded and its script runs.
    ASSERT_TRUE(eventually(
        [&] {
            const auto window = app.main_window();
            read = window ? page_text(*window, "status-loaded.png") : "";
            return read.find("Version 0.2.1") != std::string::npos;
        },
        60s))
        << read;
    const auto window = *app.main_window();
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowactivate", "--sync", window}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", "--window", window, "200", "120", "click", "3"}));
    // A context menu, when there is one, is up well within this time (the tray's comes in far less).
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(app.open_menu()) << "a menu opened on the page";
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));

    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", "--window", window, "200", "120", "click", "1"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+q"}));
    EXPECT_EQ(app.process().wait_for_exit(30s), std::optional<int>(0)) << app.process().err();
}

// The status window's "Check browsers" button runs the self-test and lists what each browser
// gets: here the manifests this program wrote, and Debian's Chromium, the browser installed.
TEST(MenuBarApp, CheckBrowsersButtonShowsWhatEachBrowserGets) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no Chromium installed";
    auto session = test_support::XSession::start();
    ASSERT_TRUE(session) << session.error();
    test_support::TempDir home;
    ASSERT_EQ(test_support::run_helper({"--install-nm-host"}, {}, {.env_overrides = {"HOME=" + home.path().string()}}).status, 0);
    App app(home);
    std::string read;
    ASSERT_TRUE(eventually(
        [&] {
            const auto window = app.main_window();
            read = window ? page_text(*window, "check-before.png") : "";
            return read.find("Check browsers") != std::string::npos;
        },
        60s))
        << read;
    const auto window = *app.main_window();
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowactivate", "--sync", window}));
    // The button is the page's only control: Tab reaches it, space presses it.
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Tab"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "space"}));
    EXPECT_TRUE(eventually(
        [&] {
            read = page_text(window, "check-after.png");
            return read.find("installed browser reaches") != std::string::npos && read.find("Chromium: working") != std::string::npos;
        },
        60s))
        << read;
}
