#pragma once

// The one door between the brain store's core and its fast path. The core asks the reader for
// what an operation needs; the reader answers from the index beside the store file when that
// describes the file exactly (touching only the rows asked for), and otherwise loads the
// stores by a scan of the whole file, after which it leaves a new index for the next read.
// Nothing else in fast_path/ is the core's business.

#include "brain_store/brain_store.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/store_file.hpp"
#include "shared/fd.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// The store file of a brain directory, opened once for the whole of a read, so that every
/// look at it (the index's check of its identity, a scan, the rows a pull reads) sees the same
/// file even when a writer renames another over its name meanwhile. Takes no lock.
///
/// The `*_by_index` answers come from the index alone (and the rows it points at); nothing
/// means there is no index that describes the file, or it turned out unusable, and the caller
/// loads the stores with `scan` instead, which always answers.
class StoreReader {
public:
    explicit StoreReader(std::filesystem::path dir);
    StoreReader(StoreReader&&) noexcept;
    StoreReader& operator=(StoreReader&&) noexcept;
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;
    ~StoreReader();

    /// Each syncable store's number of rows, in syncable-store order.
    [[nodiscard]] std::optional<std::array<std::size_t, syncable_stores.size()>> counts_by_index();
    /// The reply of `keys(store)`.
    [[nodiscard]] std::optional<JsonText> keys_by_index(std::string_view store);
    /// The reply of `pull(store, keys)` (or its error: the reply would be too large).
    [[nodiscard]] std::optional<std::expected<JsonText, std::string>> pull_by_index(std::string_view store,
                                                                                    std::span<const std::string_view> keys);
    /// `read_memories`: `use` is called only when the answer is something.
    [[nodiscard]] std::optional<std::expected<void, std::string>> memories_by_index(MemoryParts parts, std::optional<std::string_view> only,
                                                                                    const MemoryUse& use);
    /// `read_chosen_memories`: `choose` may have been asked when the answer is nothing, `use`
    /// has not.
    [[nodiscard]] std::optional<std::expected<void, std::string>> chosen_memories_by_index(MemoryParts parts, const MemoryChoice& choose,
                                                                                           const MemoryUse& use);

    /// Every store, by a scan of the file. When the scan is known to describe the file as it
    /// stays, it leaves the job that writes the file's index (`take_index_job`).
    [[nodiscard]] std::shared_ptr<const LoadedStores> scan();
    /// The job the scan left (none otherwise), for the caller to run once its reply is out.
    [[nodiscard]] IndexJob take_index_job() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The stores of the store file of `dir` for a writer that holds the write lock: from the
/// index when it describes the file (no scan), otherwise scanned. Never fails: whatever cannot
/// be used loads as the empty store set, with `file_state` saying why.
[[nodiscard]] LoadedStores load_for_writer(const std::filesystem::path& dir);

/// The stores of the store file of `dir` by a scan, and nothing else (no index is read or
/// written). Creates nothing and takes no lock.
[[nodiscard]] LoadedStores load_by_scan(const std::filesystem::path& dir);

/// Where one store of a file a push saved lies in it, and each of its rows: what the index of
/// that file records.
struct PlacedStore {
    struct PlacedRow {
        Row row;
        std::uint64_t offset = 0;
    };
    std::string_view name;
    bool is_object = true;
    std::uint64_t value_offset = 0;
    std::uint64_t value_length = 0;
    std::vector<PlacedRow> rows;
};

/// Indexes the file a push has just renamed into place (`saved`, open; `image` its bytes,
/// `placed` its stores in file order), while the push still holds the write lock. The rename
/// gave it a change time in the volume's current tick, where another program's change to it
/// would leave the identity as it is; so the index is written only once the clock has moved
/// on, and the file, read back, still holds what was written. Best effort: without an index,
/// reads scan.
void index_saved_file(const std::filesystem::path& dir, const shared::UniqueFd& saved, const FileImage& image,
                      std::span<const PlacedStore> placed);

}  // namespace brain_store
