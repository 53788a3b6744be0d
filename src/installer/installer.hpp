#pragma once

#include "platform/os.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace installer {

/// Writes the native messaging host manifest into every known browser's per-user folder of
/// the given side (the running system's by default). Returns the written paths in browser
/// order, or an error text; a browser that cannot be served gets one line on standard error.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> install_native_messaging_host(
    const std::optional<std::string>& extension_id, platform::Os os = platform::native_os);

}  // namespace installer
