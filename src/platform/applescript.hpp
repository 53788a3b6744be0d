#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Escapes text for an AppleScript string literal: backslashes doubled, then quotes escaped.
[[nodiscard]] std::string applescript_escape(std::string_view text);

}  // namespace platform
