#include "menu_bar/platform/display.hpp"

#include "menu_bar/platform/sni/session_bus.hpp"

#include <fmt/format.h>
#include <gdk/gdk.h>

#include <cstdlib>
#include <string_view>

namespace menu_bar::platform {
namespace {

std::string_view env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

}  // namespace

std::expected<void, std::string> prepare_display(GraphicsUse graphics) {
    const auto x11 = env("DISPLAY");
    const auto wayland = env("WAYLAND_DISPLAY");
    if (x11.empty() && wayland.empty()) {
        return std::unexpected(
            std::string("no graphical display: the menu-bar application needs a desktop session (DISPLAY and "
                        "WAYLAND_DISPLAY are not set)"));
    }
    // On Wayland the application is a native client whenever a panel hosts status-notifier
    // icons; only a desktop whose sole tray is an XEmbed one (which exists only on X11) has the
    // application go through XWayland, so that its icon can appear at all.
    if (!wayland.empty() && !x11.empty() && env("GDK_BACKEND").empty() && !sni::watcher_present()) {
        ::setenv("GDK_BACKEND", "x11", 0);
    }

    // GDK reads its GL switch once, when its arguments are parsed; set only for that moment, the
    // switch is not inherited by the status window's process, whose web view draws with GL.
    const bool disable_gl = graphics == GraphicsUse::plain && env("GDK_GL").empty();
    if (disable_gl) ::setenv("GDK_GL", "disable", 1);
    int argc = 0;
    char** argv = nullptr;
    ::gdk_parse_args(&argc, &argv);
    if (disable_gl) ::unsetenv("GDK_GL");

    // Opened through GDK rather than by initialising GTK, which the toolkit does itself after
    // adjusting how GTK starts; the display stays open and becomes GTK's default one.
    if (::gdk_display_open(nullptr) == nullptr) {
        const auto name = !x11.empty() ? x11 : wayland;
        return std::unexpected(
            fmt::format("cannot open display \"{}\": the menu-bar application needs a desktop session it can reach", name));
    }
    return {};
}

// Raising the window activates it; the desktop has no separate notion of an active application.
void activate_application() {}

}  // namespace menu_bar::platform
