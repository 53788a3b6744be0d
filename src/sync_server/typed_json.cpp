#include "sync_server/typed_json.hpp"

#include <fmt/format.h>

#include <limits>

namespace sync_server {
namespace {

using shared::describe_json_value;

template <typename Int>
std::expected<Int, std::string> read_integer(const shared::Json& value, std::string_view name) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
            v <= static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
            return static_cast<Int>(v);
        }
    } else {
        return std::unexpected(invalid_type(value, name));
    }
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_json_value(value), name));
}

}  // namespace

std::string invalid_type(const shared::Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::expected<std::string, std::string> read_text(shared::Json&& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return std::move(value.get_ref<std::string&>());
}

std::expected<std::uint32_t, std::string> read_u32(const shared::Json& value) { return read_integer<std::uint32_t>(value, "u32"); }

std::expected<std::int32_t, std::string> read_i32(const shared::Json& value) { return read_integer<std::int32_t>(value, "i32"); }

std::expected<double, std::string> read_f64(const shared::Json& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

std::expected<bool, std::string> read_bool(const shared::Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

}  // namespace sync_server
