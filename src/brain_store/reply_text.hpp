#pragma once

#include "brain_store/loaded_stores.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace brain_store {

/// The texts of the operations' replies, built from the store file's own bytes, whether the
/// core built them from loaded stores or the reader from the index.

/// The error when another program shrank the store file while we were reading it.
inline constexpr std::string_view changed_while_read = "store file changed while it was read";

/// A text as a JSON string, escaped exactly as the store file is written.
[[nodiscard]] std::string json_string(std::string_view text);

/// The counts object: each syncable store's number of rows, 0 when missing or not an object;
/// `extra` (in syncable-store order) is added to each.
[[nodiscard]] std::string counts_text(const LoadedStores& stores, const std::array<std::size_t, syncable_stores.size()>& extra = {});
/// The counts object for each syncable store's number of rows, in syncable-store order.
[[nodiscard]] std::string counts_text(const std::array<std::size_t, syncable_stores.size()>& counts);

/// The error of a pull whose reply would pass the browser's limit, at `size` bytes so far.
[[nodiscard]] std::string too_large(std::size_t size);

/// Appends a row value to a pull reply, unless the reply would pass the browser's limit.
[[nodiscard]] std::expected<void, std::string> append_row(std::string& out, bool& first, std::string_view value);

/// Ends a reply begun as {"keys":[ or {"rows":[ with the store's name.
[[nodiscard]] std::string list_reply(std::string body, std::string_view store);

}  // namespace brain_store
