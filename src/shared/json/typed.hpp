#pragma once

#include "shared/json/json.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shared {

/// Readers of one JSON value as a declared member type, for the readers of outside JSON that
/// name what they expected (the sync API's records, the probe bank, the bridge's envelope).
/// Integers are exact: a fraction is not an integer, a negative number is not unsigned, and
/// out-of-range values are refused. Errors read like "invalid type: floating point `2.5`,
/// expected u32" or "invalid value: integer `-1`, expected u64".
[[nodiscard]] std::expected<std::string, std::string> read_text(Json&& value);
[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(const Json& value);
[[nodiscard]] std::expected<std::int32_t, std::string> read_i32(const Json& value);
[[nodiscard]] std::expected<std::uint64_t, std::string> read_u64(const Json& value);
[[nodiscard]] std::expected<double, std::string> read_f64(const Json& value);
[[nodiscard]] std::expected<bool, std::string> read_bool(const Json& value);

/// "invalid type: {what value is}, expected {expected}".
[[nodiscard]] std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace shared
