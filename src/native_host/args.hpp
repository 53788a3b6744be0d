#pragma once

#include "shared/json/json.hpp"
#include "shared/page.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The one reader of a request's `args`: the method table takes from it the typed values the
// modules need, so the bridge's wording ("missing args.path") lives here and in the table,
// never inside a module. At this level every member is optional and a member of the wrong type
// reads as absent; `args` itself need not be an object.

namespace native_host {

/// The member `name` when it is a JSON text.
[[nodiscard]] std::optional<std::string_view> text_arg(const shared::Json& args, std::string_view name);

/// The member `name` when it is a JSON text; else the error "missing args.{name}".
[[nodiscard]] std::expected<std::string_view, std::string> required_text_arg(const shared::Json& args, std::string_view name);

/// The member `name` when it is a JSON boolean, else `fallback`.
[[nodiscard]] bool bool_arg(const shared::Json& args, std::string_view name, bool fallback);

/// The member `name` when it is a JSON number of any kind, as a double.
[[nodiscard]] std::optional<double> number_arg(const shared::Json& args, std::string_view name);

/// `offset` and `limit`: each absent (or null) or a whole number, `offset` of at least 0 and
/// `limit` of at least 1 (so a page always moves on). Errors: "args.offset must be a whole
/// number of at least 0" (likewise for limit), "args.limit must be at least 1".
[[nodiscard]] std::expected<shared::Page, std::string> page_arg(const shared::Json& args);

}  // namespace native_host
