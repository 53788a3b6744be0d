#pragma once

#include "menu_bar/platform/tray_icon.hpp"

namespace menu_bar::platform {

/// Whether the display can carry an XEmbed icon at all (an X11 display, XWayland included).
[[nodiscard]] bool xembed_possible();

/// Whether a system tray that embeds XEmbed icons is running on the display now.
[[nodiscard]] bool xembed_tray_running();

/// The toolkit's XEmbed tray icon; it embeds itself whenever a system tray runs, also one that
/// starts later. Only on an X11 display (see `xembed_possible`).
[[nodiscard]] std::expected<std::unique_ptr<TrayIcon>, std::string> create_xembed_tray_icon(const TraySpec& spec,
                                                                                            const std::vector<MenuEntry>& menu,
                                                                                            TrayHandlers handlers);

}  // namespace menu_bar::platform
