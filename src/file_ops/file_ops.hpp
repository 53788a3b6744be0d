#pragma once

#include "shared/json/json.hpp"
#include "shared/page.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace file_ops {

// The file operations of the bridge. Every path is confined to the user-data roots first;
// nothing is ever overwritten or deleted for good. Each yields its result object or an error
// text naming the operation and the path.

/// The folder's entries, folders first, then by lower-cased name. With a page asked for,
/// `entries` holds that slice of the sorted listing, `count` its length, `total` the folder's
/// full count, and `nextOffset` where the next page starts while entries remain.
[[nodiscard]] std::expected<shared::Json, std::string> list(std::string_view path, const shared::Page& page = {});

/// Describes one item (following a link at the path): {path, name, type, size, modified, hidden}.
[[nodiscard]] std::expected<shared::Json, std::string> info(std::string_view path);

/// Makes the folder and its missing parents; refuses a path where anything already is.
[[nodiscard]] std::expected<shared::Json, std::string> mkdir(std::string_view path);

/// Renames `from` to `to` in one step; refuses to replace anything at the destination.
[[nodiscard]] std::expected<shared::Json, std::string> move(std::string_view from, std::string_view to);

/// Moves the item to the Trash.
[[nodiscard]] std::expected<shared::Json, std::string> trash(std::string_view path);

}  // namespace file_ops
