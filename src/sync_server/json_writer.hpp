#pragma once

#include "shared/json.hpp"

#include <string>
#include <string_view>

namespace sync_server {

// Appending JSON text straight into one output buffer, for responses.json, where a list of
// 100,000 records is rewritten on every sync and a temporary text per value would cost.

/// A quoted string: quote, backslash and control characters escaped, everything else as is
/// (the text is valid UTF-8).
void append_json_string(std::string& out, std::string_view text);

/// The shortest text that reads back as the same double; a whole number keeps a ".0"
/// (3 is written 3.0) so the value still reads as a fraction.
void append_json_float(std::string& out, double value);

/// Any JSON value, pretty-printed with two-space steps as if it started at `indent` spaces:
/// nested lines are indented from there. Objects keep their members in ascending order.
void append_json_pretty(std::string& out, const shared::Json& value, std::size_t indent);

}  // namespace sync_server
