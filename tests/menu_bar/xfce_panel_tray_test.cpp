// The tray icon in a real status-notifier host: XFCE's panel with only its status tray plugin, on
// a private X display and session bus, looked at in a screenshot and clicked as a user would.
#include "menu_bar/app_windows.hpp"
#include "support/background_process.hpp"
#include "support/dbus_session.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProcess;
using test_support::eventually;
using test_support::x_tool;
namespace fs = std::filesystem;
using test_support::main_title;
using test_support::module_built;

constexpr int panel_height = 32;

// One panel along the top edge holding nothing but the status tray, so the only thing drawn in
// it in the mark's colours is the application's icon.
constexpr const char* panel_config = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)xml";

std::vector<std::string> desktop_env(const test_support::TempDir& home) {
    const auto h = home.path().string();
    return {"HOME=" + h,
            "XDG_CONFIG_HOME=" + h + "/.config",
            "XDG_CACHE_HOME=" + h + "/.cache",
            "XDG_DATA_HOME=" + h + "/.local/share",
            "XDG_RUNTIME_DIR=" + h,
            "NO_AT_BRIDGE=1"};
}

bool watcher_on_bus() {
    const auto out = x_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                             "--method", "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"});
    return out && out->find("true") != std::string::npos;
}

struct Point {
    int x = 0, y = 0;
};

// The centre of the pixels in the panel strip that have the mark's blue (#6fb1ff).
std::optional<Point> icon_in_panel() {
    const auto shot = test_support::screenshot("root");
    if (!shot) return std::nullopt;
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < std::min(panel_height, shot->height); ++y) {
        for (int x = 0; x < shot->width; ++x) {
            const auto p = shot->at(x, y);
            if (std::abs(p.r - 0x6f) <= 24 && std::abs(p.g - 0xb1) <= 24 && std::abs(p.b - 0xff) <= 24) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    // A 16-22 px mark has dozens of such pixels; a stray anti-aliased pixel is not an icon.
    if (n < 20) return std::nullopt;
    return Point{static_cast<int>(sx / n), static_cast<int>(sy / n)};
}

TEST(XfcePanelTray, TheIconShowsInThePanelAndALeftClickShowsTheWindow) {
    if (!module_built()) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    if (!x_tool({"sh", "-c", "command -v xfce4-panel"})) GTEST_SKIP() << "xfce4-panel is not installed";
    test_support::TempDir home;
    const auto config_dir = home.path() / ".config/xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(config_dir);
    std::ofstream(config_dir / "xfce4-panel.xml") << panel_config;
    ::chmod(home.path().c_str(), 0700);

    auto x = test_support::XSession::start(test_support::XembedTray::absent);
    ASSERT_TRUE(x) << x.error();
    // The panel's settings daemon is started by the bus: it must read and write the test's home.
    auto bus = test_support::DbusSession::start(desktop_env(home));
    ASSERT_TRUE(bus) << bus.error();
    shared::ChildProcess::Options options;
    options.env_overrides = desktop_env(home);
    options.env_removals = {"WAYLAND_DISPLAY", "SESSION_MANAGER"};
    auto panel = BackgroundProcess::start({"xfce4-panel", "--disable-wm-check"}, options);
    ASSERT_TRUE(panel) << panel.error();
    ASSERT_TRUE(eventually([] { return watcher_on_bus(); }, 60s)) << "the panel's watcher did not come: " << panel->err();
    EXPECT_FALSE(icon_in_panel()) << "the mark's colour is in the panel before the application runs";

    options.env_removals.push_back("GDK_BACKEND");
    auto app = BackgroundProcess::start({ORVANE_BINARY}, options);
    ASSERT_TRUE(app) << app.error();
    const auto main_window = [&]() -> std::optional<std::string> {
        const auto ids = test_support::app_windows(app->pid(), {"--all", "--onlyvisible", "--name", main_title});
        if (ids.empty()) return std::nullopt;
        return ids.front();
    };
    std::optional<Point> icon;
    const bool shown = eventually([&] { return (icon = icon_in_panel()).has_value(); }, 60s);
    if (const auto shot = test_support::screenshot("root")) {
        test_support::save_png(*shot, fs::current_path() / "gui-shots" / "xfce-panel-tray.png");
    }
    ASSERT_TRUE(shown) << "no icon in the panel; app: " << app->err() << "\npanel: " << panel->err();

    // The panel hosts XEmbed icons as well: this must be the status-notifier item.
    for (const auto& id : test_support::search_windows({"--pid", std::to_string(app->pid())})) {
        const auto info = x_tool({"xprop", "-id", id, "_XEMBED_INFO"});
        EXPECT_FALSE(info && info->find('=') != std::string::npos) << "the icon is an XEmbed icon";
    }

    std::optional<std::string> window;
    ASSERT_TRUE(eventually([&] { return (window = main_window()).has_value(); }, 60s)) << app->err();
    ASSERT_TRUE(x_tool({"wmctrl", "-i", "-c", *window}));
    ASSERT_TRUE(eventually([&] { return !main_window(); }, 20s)) << "the window did not hide";
    ASSERT_TRUE(x_tool({"xdotool", "mousemove", std::to_string(icon->x), std::to_string(icon->y), "click", "1"}));
    EXPECT_TRUE(eventually([&] { return main_window().has_value(); }, 20s)) << "a left click did not show the window";
}

}  // namespace
