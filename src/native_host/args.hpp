#pragma once

#include "shared/json.hpp"

#include <optional>
#include <string_view>

namespace native_host {

/// The member `name` of `args` when `args` is an object and the member is a JSON text.
[[nodiscard]] inline std::optional<std::string_view> text_arg(const shared::Json& args, std::string_view name) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

/// The member `name` of `args` when it is a JSON boolean, else `fallback`.
[[nodiscard]] inline bool bool_arg(const shared::Json& args, std::string_view name, bool fallback) {
    if (!args.is_object()) return fallback;
    const auto it = args.find(name);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace native_host
