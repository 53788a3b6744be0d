#include "native_host/args.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace native_host {
namespace {

using shared::Json;

std::expected<std::optional<std::size_t>, std::string> whole_number(const Json& args, const char* name) {
    const Json* it = shared::member(args, name);
    if (it == nullptr || it->is_null()) return std::nullopt;
    // 20.0 is as whole as 20; 2.5, -1, "3" and true are not.
    if (it->is_number_unsigned()) return static_cast<std::size_t>(it->get<std::uint64_t>());
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (value >= 0 && value <= 9.0e15 && value == static_cast<double>(static_cast<std::uint64_t>(value))) {
            return static_cast<std::size_t>(value);
        }
    }
    return std::unexpected(fmt::format("args.{} must be a whole number of at least 0", name));
}

}  // namespace

std::optional<std::string_view> text_arg(const Json& args, std::string_view name) {
    const std::string* found = shared::text_member(args, name);
    if (found == nullptr) return std::nullopt;
    return std::string_view(*found);
}

std::expected<std::string_view, std::string> required_text_arg(const Json& args, std::string_view name) {
    if (auto found = text_arg(args, name)) return *found;
    return std::unexpected(fmt::format("missing args.{}", name));
}

bool bool_arg(const Json& args, std::string_view name, bool fallback) { return shared::bool_member(args, name).value_or(fallback); }

std::optional<double> number_arg(const Json& args, std::string_view name) {
    const Json* found = shared::member(args, name);
    if (found == nullptr || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

std::expected<shared::Page, std::string> page_arg(const Json& args) {
    auto offset = whole_number(args, "offset");
    if (!offset) return std::unexpected(offset.error());
    auto limit = whole_number(args, "limit");
    if (!limit) return std::unexpected(limit.error());
    // A page of nothing would name its own offset as the next one: a client following it loops.
    if (*limit == std::size_t{0}) return std::unexpected(std::string("args.limit must be at least 1"));
    return shared::Page{offset->value_or(0), *limit, offset->has_value() || limit->has_value()};
}

}  // namespace native_host
