#include "shared/json/typed.hpp"

#include <fmt/format.h>

#include <utility>

namespace shared {
namespace {

template <typename Int>
std::expected<Int, std::string> read_integer(const Json& value, std::string_view name) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (std::in_range<Int>(v)) return static_cast<Int>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (std::in_range<Int>(v)) return static_cast<Int>(v);
    } else {
        return std::unexpected(invalid_type(value, name));
    }
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_json_value(value), name));
}

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::expected<std::string, std::string> read_text(Json&& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return std::move(value.get_ref<std::string&>());
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value) { return read_integer<std::uint32_t>(value, "u32"); }

std::expected<std::int32_t, std::string> read_i32(const Json& value) { return read_integer<std::int32_t>(value, "i32"); }

std::expected<std::uint64_t, std::string> read_u64(const Json& value) { return read_integer<std::uint64_t>(value, "u64"); }

std::expected<double, std::string> read_f64(const Json& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

std::expected<bool, std::string> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

}  // namespace shared
