#pragma once

// The reader's answers from a trusted index (see reader.hpp): each reads the index's sections
// and only the rows it needs from the store file, and answers nothing when the index turns out
// unusable (a damaged section, a span that does not hold its row), so that the caller scans.

#include "brain_store/brain_store.hpp"
#include "brain_store/fast_path/file_bytes.hpp"
#include "brain_store/fast_path/store_index.hpp"
#include "brain_store/loaded_stores.hpp"

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brain_store {

[[nodiscard]] std::array<std::size_t, syncable_stores.size()> indexed_counts(const StoreIndex& index);

/// Keys straight from the mapped section into the reply, in one pass.
[[nodiscard]] std::optional<JsonText> indexed_keys(const StoreIndex& index, std::string_view name);

/// Rows read from the store file (`fd`) at their spans.
[[nodiscard]] std::optional<std::expected<JsonText, std::string>> indexed_pull(const StoreIndex& index, int fd, std::string_view name,
                                                                               std::span<const std::string_view> wanted);

/// The memories of the store file `file`, read from the mapped file at the rows' spans: only
/// the pages of the rows used are touched. `use` has not been called when the answer is nothing.
[[nodiscard]] std::optional<std::expected<void, std::string>> use_indexed_memories(const StoreIndex& index, const OpenedFile& file,
                                                                                   MemoryParts parts, std::optional<std::string_view> only,
                                                                                   const MemoryUse& use);

/// The same for the memories `choose` picks: the index gives every memory's id and saved time
/// without the store file; only the chosen rows are then read (`choose` may have been asked
/// when the answer is nothing, `use` has not).
[[nodiscard]] std::optional<std::expected<void, std::string>> use_indexed_chosen_memories(const StoreIndex& index, const OpenedFile& file,
                                                                                          MemoryParts parts, const MemoryChoice& choose,
                                                                                          const MemoryUse& use);

}  // namespace brain_store
