// The GUI, the tray and D-Bus live in the menu-bar module alone: the executable, which is also the
// browser bridge, the tool server and the installer, links exactly the C runtime it links today,
// so none of those modes pays for loading (or can fail on) the desktop's libraries.
#include "shared/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::set<std::string> needed_libraries(const fs::path& binary) {
    const auto run = shared::run_process({"readelf", "-d", binary.string()});
    EXPECT_TRUE(run && run->succeeded()) << binary;
    std::set<std::string> needed;
    if (!run) return needed;
    const std::regex line(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    std::istringstream in(run->out);
    for (std::string text; std::getline(in, text);) {
        if (std::smatch m; std::regex_search(text, m, line)) needed.insert(m[1]);
    }
    return needed;
}

bool desktop_library(const std::string& name) {
    static const std::regex desktop(R"(^lib(wx_|gtk|gdk|gio|glib|gobject|dbus|webkit|ayatana|appindicator|X11|wayland).*)");
    return std::regex_match(name, desktop);
}

TEST(ModuleBoundary, OnlyTheMenuBarModuleLinksGuiAndDbusLibraries) {
    const fs::path executable = ORVANE_BINARY;
    // The C library alone (the maths library with it, where the linker keeps that separate).
    const std::set<std::string> system{"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};
    const auto in_executable = needed_libraries(executable);
    EXPECT_TRUE(in_executable.contains("libc.so.6"));
    for (const auto& name : in_executable) EXPECT_TRUE(system.contains(name)) << name;

    const auto module = executable.parent_path() / "orvane-menubar.so";
    if (!fs::exists(module)) GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    const auto in_module = needed_libraries(module);
    // The check above means something only if the module is where these libraries went.
    EXPECT_TRUE(std::ranges::any_of(in_module, desktop_library)) << "the module links no desktop library";
    EXPECT_TRUE(in_module.contains("libgdk-3.so.0"));
    // The web engine is the status window's alone: the application that stays in the background
    // never loads it.
    EXPECT_FALSE(std::ranges::any_of(in_module, [](const std::string& name) { return name.find("webview") != std::string::npos; }));
    const auto window_module = executable.parent_path() / "orvane-window.so";
    ASSERT_TRUE(fs::exists(window_module));
    EXPECT_TRUE(std::ranges::any_of(needed_libraries(window_module),
                                    [](const std::string& name) { return name.find("webview") != std::string::npos; }));
}

}  // namespace
