#pragma once

#include <string>
#include <string_view>

namespace shared {

/// Full Unicode lower-casing of valid UTF-8 text, as the Unicode standard defines it without
/// a language: one-to-many mappings (U+0130 becomes "i̇") and the Final_Sigma rule (a capital
/// sigma ending a word becomes ς, elsewhere σ) included. Invalid input must be made valid first
/// (`utf8_lossy`).
[[nodiscard]] std::string unicode_lower(std::string_view text);

/// Appends the lower case of one code point taken out of context: what `unicode_lower` makes
/// of it, except that a capital sigma always becomes σ (its word-final form needs neighbours).
void append_lower(std::string& out, char32_t c);

}  // namespace shared
