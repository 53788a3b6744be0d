#pragma once

#include "shared/json.hpp"

#include <expected>
#include <string>

namespace file_ops {

/// The bridge's file operations: `args.action` is "list", "info", "mkdir", "move" or
/// "delete" (to the Trash). Every path is confined to the user-data roots first; nothing is
/// ever overwritten or deleted for good. Yields the action's result object or an error text.
/// A listing may be asked for in pages (`args.offset`, `args.limit`): then `entries` holds that
/// slice of the sorted listing, `count` its length, `total` the folder's full count, and
/// `nextOffset` where the next page starts while entries remain.
[[nodiscard]] std::expected<shared::Json, std::string> handle(const shared::Json& args);

/// Describes one item (following a link at the path): {path, name, type, size, modified, hidden}.
[[nodiscard]] std::expected<shared::Json, std::string> info(const shared::Json& args);

/// Renames `args.from` to `args.to` in one step; refuses to replace anything at the destination.
[[nodiscard]] std::expected<shared::Json, std::string> move_op(const shared::Json& args);

}  // namespace file_ops
