#pragma once

#include "shared/json/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace shared {

// Appending JSON text straight into one output buffer, for writers of large texts (the sync
// server's responses.json, where a list of 100,000 records is rewritten on every sync) where a
// temporary text per value would cost.

/// A quoted string: quote, backslash and control characters escaped, everything else as is
/// (the text is valid UTF-8).
void append_json_string(std::string& out, std::string_view text);

/// The shortest text that reads back as the same double; a whole number keeps a ".0"
/// (3 is written 3.0) so the value still reads as a fraction.
void append_json_float(std::string& out, double value);

/// Any JSON value, pretty-printed with two-space steps as if it started at `indent` spaces:
/// nested lines are indented from there. Objects keep their members in ascending order.
void append_json_pretty(std::string& out, const Json& value, std::size_t indent);

}  // namespace shared
