#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mcp_server {

/// Appends `text` folded for matching regardless of case: each code point lower-cased as
/// `shared::unicode_lower` does it, and the word-final sigma ς taken as σ (the two differ only
/// by where the letter stands, which a part of a word cannot know). Bytes that are not UTF-8
/// fold to U+FFFD.
void fold_append(std::string& out, std::string_view text);

[[nodiscard]] std::string fold(std::string_view text);

/// The byte offset in `text` of the code point whose folded form covers byte `folded_offset`
/// of `fold(text)` (the text's size when it lies past the end).
[[nodiscard]] std::size_t unfolded_offset(std::string_view text, std::size_t folded_offset);

}  // namespace mcp_server
