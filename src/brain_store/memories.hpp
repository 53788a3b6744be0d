#pragma once

#include "brain_store/brain_store.hpp"
#include "brain_store/fast_path/file_bytes.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/fast_path/store_index.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brain_store {

/// The memories of loaded stores: every `archive` row (or only the one keyed `only`), in key
/// order, with its `archive_content` row when `parts` asks for it and there is one. Views into
/// `loaded`.
[[nodiscard]] std::vector<MemoryRows> memories_of(const LoadedStores& loaded, MemoryParts parts,
                                                  std::optional<std::string_view> only = std::nullopt);

/// The memories of the store file `file` as its index describes them, read from the mapped
/// file at the rows' spans: only the pages of the rows used are touched. Nothing when the index
/// cannot be used after all (a damaged section, a span that does not hold its row), so that the
/// caller scans the file instead; `use` has not been called then.
[[nodiscard]] std::optional<std::expected<void, std::string>> use_indexed_memories(const StoreIndex& index, const OpenedFile& file,
                                                                                   MemoryParts parts, std::optional<std::string_view> only,
                                                                                   const MemoryUse& use);

/// The memories of loaded stores that `choose` picks, in its order.
[[nodiscard]] std::vector<MemoryRows> chosen_memories_of(const LoadedStores& loaded, MemoryParts parts, const MemoryChoice& choose);

/// The same by the index, which gives every memory's id and saved time without the store
/// file; only the chosen rows are then read. Nothing when the index cannot be used after all
/// (`choose` may have been asked, `use` has not been called).
[[nodiscard]] std::optional<std::expected<void, std::string>> use_indexed_chosen_memories(const StoreIndex& index, const OpenedFile& file,
                                                                                          MemoryParts parts, const MemoryChoice& choose,
                                                                                          const MemoryUse& use);

}  // namespace brain_store
