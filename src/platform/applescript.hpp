#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Escapes text for an AppleScript string literal: backslashes doubled, then quotes escaped.
[[nodiscard]] inline std::string applescript_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else
            out += ch;
    }
    return out;
}

}  // namespace platform
