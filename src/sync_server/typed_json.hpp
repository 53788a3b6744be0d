#pragma once

#include "shared/json.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace sync_server {

/// Readers of one JSON value as a declared member type. Integers are exact: a fraction is
/// not an integer, a negative number is not unsigned, and out-of-range values are refused.
/// Errors read like "invalid type: floating point `2.5`, expected u32".
[[nodiscard]] std::expected<std::string, std::string> read_text(shared::Json&& value);
[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(const shared::Json& value);
[[nodiscard]] std::expected<std::int32_t, std::string> read_i32(const shared::Json& value);
[[nodiscard]] std::expected<double, std::string> read_f64(const shared::Json& value);
[[nodiscard]] std::expected<bool, std::string> read_bool(const shared::Json& value);

/// "invalid type: {what value is}, expected {expected}".
[[nodiscard]] std::string invalid_type(const shared::Json& value, std::string_view expected);

}  // namespace sync_server
