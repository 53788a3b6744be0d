#pragma once

#include "brain_store/loaded_stores.hpp"
#include "brain_store/syncable.hpp"
#include "shared/json/json.hpp"

#include <array>
#include <string>
#include <string_view>

namespace brain_store {

/// The error when another program shrank the store file while we were reading it.
inline constexpr std::string_view changed_while_read = "store file changed while it was read";

/// A text as a JSON string, escaped exactly as the store file is written.
[[nodiscard]] std::string json_string(std::string_view text);

/// A row's key as the store file spells it, quotes included (files are written in one form,
/// so only keys that need escapes need the writer).
[[nodiscard]] std::string spelled_key(std::string_view key, bool escaped);
template <typename RowLike>
[[nodiscard]] std::string spelled_key(const RowLike& row) {
    return spelled_key(row.key, row.escaped);
}

/// Where the value starts in `member` when it is a member of the row the index describes (its
/// key as the index spells it, a colon, and something after it); nothing otherwise.
template <typename RowLike>
[[nodiscard]] std::optional<std::size_t> value_offset(std::string_view member, const RowLike& row) {
    const std::string spelled = spelled_key(row);
    if (member.size() <= spelled.size() + 1 || !member.starts_with(spelled) || member[spelled.size()] != ':') return std::nullopt;
    return spelled.size() + 1;
}

/// The counts object: each syncable store's number of rows, 0 when missing or not an object;
/// `extra` (in syncable-store order) is added to each.
[[nodiscard]] std::string counts_text(const LoadedStores& stores, const std::array<std::size_t, syncable_stores.size()>& extra = {});
/// The counts object for each syncable store's number of rows, in syncable-store order.
[[nodiscard]] std::string counts_text(const std::array<std::size_t, syncable_stores.size()>& counts);

}  // namespace brain_store
