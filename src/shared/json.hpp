#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace shared {

/// Generic JSON value. Objects keep their members in ascending byte order of their names,
/// which is the order every generic JSON document of this program is written in.
using Json = nlohmann::json;

/// Deepest nesting the reader accepts; deeper input is refused rather than risking the stack
/// of the recursive writer later on.
inline constexpr std::size_t json_max_depth = 512;

/// Reads one JSON value strictly: trailing characters, a member given twice, invalid UTF-8
/// or nesting deeper than `json_max_depth` make the text unreadable. The error describes the
/// problem and names the line and column where it was found.
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text);

/// Compact text (no spaces), members in ascending byte order; fails only on invalid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> dump_compact(const Json& value);

/// Two-space indented text with ": " after names and no final line break.
[[nodiscard]] std::expected<std::string, std::string> dump_pretty(const Json& value);

/// The JSON library's error message without its "[json.exception…] " tag, so the reader's
/// own words (with line and column) are what a caller shows.
[[nodiscard]] std::string json_error_words(std::string_view what);

/// "line L column C" for a byte offset into `text`, both counted from 1.
[[nodiscard]] std::string describe_position(std::string_view text, std::size_t offset);

}  // namespace shared
