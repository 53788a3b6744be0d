#pragma once

#include "brain_store/brain_store.hpp"
#include "brain_store/loaded_stores.hpp"

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// The store whose rows are memories: the index keeps its rows' saved times, so that the
/// newest memories are found without reading every row.
inline constexpr std::string_view timed_store = "archive";

/// One row as the join of memories needs it: its key and its value's text.
struct KeyedValue {
    std::string_view key;
    std::string_view value;
};

/// Pairs each item (an `archive` row) with the content row of the same key, if any. Both come
/// in ascending key order, so one merge pass pairs them.
[[nodiscard]] std::vector<MemoryRows> join_memories(std::span<const KeyedValue> items, std::span<const KeyedValue> contents);

/// The memories of loaded stores: every `archive` row (or only the one keyed `only`), in key
/// order, with its `archive_content` row when `parts` asks for it and there is one. Views into
/// `loaded`.
[[nodiscard]] std::vector<MemoryRows> memories_of(const LoadedStores& loaded, MemoryParts parts,
                                                  std::optional<std::string_view> only = std::nullopt);

/// A memory row's saved time: its `created_at` member when that is a string, unescaped (a view
/// into `item`, or into `kept` when it had escapes); empty otherwise.
[[nodiscard]] std::string_view saved_time(std::string_view item, std::deque<std::string>& kept);

}  // namespace brain_store
