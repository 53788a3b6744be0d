#pragma once

// The two sides behind `app_icon_png`; only the platform layer includes this.

#include <expected>
#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] std::expected<std::string, std::string> mac_app_icon_png(std::string_view target);
[[nodiscard]] std::expected<std::string, std::string> linux_app_icon_png(std::string_view target);

}  // namespace platform
