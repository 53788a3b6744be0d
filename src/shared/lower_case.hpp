#pragma once

#include <string>
#include <string_view>

namespace shared {

/// Full Unicode lower-casing of valid UTF-8 text: the one-to-one mappings, U+0130 to
/// "i" + U+0307, and capital sigma as final sigma at the end of a word. ASCII-only text
/// takes a fast path.
[[nodiscard]] std::string to_lower(std::string_view text);

/// Lower-case form of one code point by the one-to-one mappings (itself when it has none).
[[nodiscard]] char32_t to_lower_simple(char32_t c) noexcept;

}  // namespace shared
