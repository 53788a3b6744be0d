#pragma once

#include <expected>
#include <string>

namespace menu_bar {

/// Makes sure the application can reach a graphical display before the toolkit starts, so a
/// session without one gets one clear sentence instead of toolkit noise. Also settles how the
/// toolkit talks to the display where that matters for the tray icon. The error is the sentence.
[[nodiscard]] std::expected<void, std::string> prepare_display();

}  // namespace menu_bar
