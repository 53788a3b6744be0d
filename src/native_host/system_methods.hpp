#pragma once

#include "shared/json/json.hpp"
#include "shared/version.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace native_host {

// The bridge methods that answer from the machine itself rather than from a store.

/// "ping": `platform`, `version` and a fresh `token` naming this call and this process.
[[nodiscard]] shared::Json ping();

/// "systemInfo": `freeDiskBytes` of the home folder's volume, `platform`, `totalRamBytes`;
/// facts that cannot be told are 0.
[[nodiscard]] shared::Json system_info();

/// Eight lowercase hex digits of the clock's sub-second nanoseconds, then eight of the pid.
[[nodiscard]] std::string ping_token(std::uint32_t subsec_nanos, std::uint32_t pid);

/// "listApps": {apps: [{name}]} in ascending byte order; cannot fail.
[[nodiscard]] shared::Json list_apps();

/// "launchApp": starts the launcher for `target` (the request's `target` text, if any); {pid}.
[[nodiscard]] std::expected<shared::Json, std::string> launch_app(std::optional<std::string_view> target);

/// "getAppIcon": {dataUrl} with the icon of the application `target` names as an inline PNG.
[[nodiscard]] std::expected<shared::Json, std::string> get_app_icon(std::optional<std::string_view> target);

/// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks); empty in, empty out.
[[nodiscard]] std::string b64_encode(std::string_view bytes);

}  // namespace native_host
