#pragma once

#include <expected>
#include <string>

namespace menu_bar::platform {

/// Whether the process draws with the graphics card (the web view does; the tray, its menus and
/// dialogs do not). Where the toolkit would otherwise load the GL driver at start (on X11 it
/// looks for GL visuals when it opens the display), a process without it is spared the driver,
/// often the largest thing it would map.
enum class GraphicsUse { plain, accelerated };

/// Makes sure the application can reach a graphical display before the toolkit starts, so a
/// session without one gets one clear sentence instead of toolkit noise. Also settles how the
/// toolkit talks to the display where that matters for the tray icon. The error is the sentence.
[[nodiscard]] std::expected<void, std::string> prepare_display(GraphicsUse graphics);

/// Makes this the active application, so that a window it shows comes to the front with the
/// keyboard focus (macOS leaves a menu-bar application's window behind the active one
/// otherwise; elsewhere raising the window does it).
void activate_application();

}  // namespace menu_bar::platform
