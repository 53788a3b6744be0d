#pragma once

#include "native_host/envelope.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace native_host {

/// "listApps": {apps: [{name}]} in ascending byte order; cannot fail.
[[nodiscard]] Json list_apps();

/// "launchApp": starts the launcher for `target` (the request's `target` text, if any); {pid}.
[[nodiscard]] std::expected<Json, std::string> launch_app(std::optional<std::string_view> target);

/// "getAppIcon": {dataUrl} with the icon of the application `target` names as an inline PNG.
[[nodiscard]] std::expected<Json, std::string> get_app_icon(std::optional<std::string_view> target);

/// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks); empty in, empty out.
[[nodiscard]] std::string b64_encode(std::string_view bytes);

}  // namespace native_host
