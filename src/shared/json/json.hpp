#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text, LoneSurrogates lone_surrogates = LoneSurrogates::refuse);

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

/// The member `name` of `value` when `value` is an object holding one; null otherwise (no
/// object, no such member). The one way a reader of outside JSON asks "is this member here".
[[nodiscard]] const Json* member(const Json& value, std::string_view name);

/// The member `name` when `value` is an object holding a JSON text there.
[[nodiscard]] const std::string* text_member(const Json& value, std::string_view name);

/// The member `name` when `value` is an object holding a JSON boolean there.
[[nodiscard]] std::optional<bool> bool_member(const Json& value, std::string_view name);

/// The member `name` when it is a JSON integer that `T` holds exactly.
template <typename T>
[[nodiscard]] std::optional<T> integer_member(const Json& value, std::string_view name) {
    const Json* found = member(value, name);
    if (found == nullptr || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto v = found->get<std::uint64_t>();
        if (!std::in_range<T>(v)) return std::nullopt;
        return static_cast<T>(v);
    }
    const auto v = found->get<std::int64_t>();
    if (!std::in_range<T>(v)) return std::nullopt;
    return static_cast<T>(v);
}

/// How a value that has the wrong type is named in an error: "null", "boolean `true`",
/// "integer `7`", "floating point `2.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_json_value(const Json& value);

}  // namespace shared
