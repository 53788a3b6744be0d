#pragma once

#include <expected>
#include <string>

namespace menu_bar {

/// Makes sure the application can reach a graphical display before the toolkit starts, so a
/// session without one gets one clear sentence instead of toolkit noise. Also settles how the
/// toolkit talks to the display where that matters for the tray icon. The error is the sentence.
[[nodiscard]] std::expected<void, std::string> prepare_display();

/// Makes this the active application, so that a window it shows comes to the front with the
/// keyboard focus (macOS leaves a menu-bar application's window behind the active one
/// otherwise; elsewhere raising the window does it).
void activate_application();

}  // namespace menu_bar
