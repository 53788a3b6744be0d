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

/// What an escape `\uD83D` without its other half means: an unreadable text, or U+FFFD. Messages
/// from peers (a browser, an assistant) read it as U+FFFD: a chat cut inside an emoji is still
/// a chat; files keep the strict reading.
enum class LoneSurrogates { refuse, replace };

/// Reads one JSON value strictly: trailing characters, a member given twice, invalid UTF-8
/// or nesting deeper than `json_max_depth` make the text unreadable. The error describes the
/// problem and names the line and column where it was found; it is always valid UTF-8 and
/// never carries the library's "[json.exception…]" tag.
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text,
                                                          LoneSurrogates lone_surrogates = LoneSurrogates::refuse);

/// Compact text (no spaces), members in ascending byte order. Invalid UTF-8 in a text is
/// written as U+FFFD, so writing cannot fail on encoding.
[[nodiscard]] std::expected<std::string, std::string> dump_compact(const Json& value);

/// Two-space indented text with ": " after names and no final line break; invalid UTF-8 as above.
[[nodiscard]] std::expected<std::string, std::string> dump_pretty(const Json& value);

/// The JSON library's error message without its "[json.exception…] " tag and with any raw
/// bytes of the input it quotes made valid UTF-8, so the reader's own words (with line and
/// column) are what a caller shows.
[[nodiscard]] std::string json_error_words(std::string_view what);

/// "line L column C" for a byte offset into `text`, both counted from 1.
[[nodiscard]] std::string describe_position(std::string_view text, std::size_t offset);

}  // namespace shared
