#pragma once

#include "shared/json/json.hpp"
#include "shared/peers.hpp"
#include "shared/unique_function.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// Compact JSON text with object members in ascending byte order: the operations answer with
/// text built from the store file's own bytes rather than with a tree.
using JsonText = std::string;

/// Work an operation leaves for after its reply: writing the index of the store file it has
/// just scanned or saved, which a later read goes by but this reply does not need. It owns what
/// that work needs, a push's write lock among it (held until the index is in place, so that the
/// next writer can go by it). The caller runs it once its reply is out. Dropped without being
/// run, it writes nothing and releases all it holds: the next read scans, and nothing is lost.
class IndexJob {
public:
    IndexJob() = default;
    explicit IndexJob(shared::UniqueFunction<void()> work) noexcept : work_(std::move(work)) {}
    IndexJob(IndexJob&&) noexcept = default;
    IndexJob& operator=(IndexJob&&) noexcept = default;
    IndexJob(const IndexJob&) = delete;
    IndexJob& operator=(const IndexJob&) = delete;
    ~IndexJob() = default;

    /// Does the work, once; what it held is released when this returns. A failure (an
    /// exception) is reported on the diagnostics channel: without an index, reads scan.
    void run() noexcept;
    [[nodiscard]] bool pending() const noexcept { return static_cast<bool>(work_); }

private:
    shared::UniqueFunction<void()> work_;
};

/// An operation's outcome and the index job it leaves (often none).
template <typename T>
struct WithIndexJob {
    std::expected<T, std::string> result;
    IndexJob index_job;
};

/// Succeeds when `store` names one of the syncable stores; otherwise the error is
/// "store not syncable: <store>".
[[nodiscard]] std::expected<void, std::string> check_syncable(std::string_view store);

/// {`counts`, `schema`: 1}. Never fails.
[[nodiscard]] WithIndexJob<JsonText> status();

/// {`keys`: every row key of `store` in ascending byte order, `store`}.
[[nodiscard]] WithIndexJob<JsonText> keys(std::string_view store);

using shared::browser_message_limit;

/// {`rows`: the rows of `store` named by `keys`, in request order (a key the store lacks is
/// skipped, one asked twice comes twice), `store`}. A reply that would pass
/// `browser_message_limit` is an error naming its size so far, found before it is built
/// further, so memory stays bounded by the limit whatever the request asks for.
[[nodiscard]] WithIndexJob<JsonText> pull(std::string_view store, std::span<const std::string_view> keys);

/// Rows pushed into one store: JSON values that carry their key in the store's key field.
/// Names outside the syncable stores are ignored.
struct StoreRows {
    std::string_view store;
    std::span<const shared::Json> rows;
};

/// Inserts or replaces the rows by key under the write lock, and answers
/// {`counts`, `merged`: store name → number of new keys} once the new file is durable. Its
/// index is written by the job it leaves, which keeps the lock until it is run or dropped.
[[nodiscard]] WithIndexJob<JsonText> push(std::span<const StoreRows> stores);

/// The steps of a push once the write lock of `dir` is held: load, merge, save. Separate so
/// that a caller can hold the lock itself.
[[nodiscard]] WithIndexJob<JsonText> merge_and_save(const std::filesystem::path& dir, std::span<const StoreRows> stores);

/// One memory as the store file holds it: the value of its `archive` row and the value of its
/// `archive_content` row (empty when it has none, or when it was not asked for), each the
/// file's own JSON text.
struct MemoryRows {
    std::string_view id;  ///< the rows' key, unescaped
    std::string_view item;
    std::string_view content;
};

/// Whether a read of memories needs their content rows too (the item rows alone touch a
/// fraction of the file).
enum class MemoryParts { items, items_and_content };

/// Looks at memories, all at once, in ascending order of ids. The views are valid during the
/// call only.
using MemoryUse = std::function<void(std::span<const MemoryRows>)>;

/// Hands the memories of the store file as it is now (every one, or only the one with the id
/// `only`) to `use`. Reads by the index when it describes the file, touching the rows of
/// `archive` (and `archive_content`) alone; otherwise scans the file, as the other reads do.
/// Takes no lock. The error says when the file changed under the read.
[[nodiscard]] WithIndexJob<void> read_memories(MemoryParts parts, const MemoryUse& use,
                                               std::optional<std::string_view> only = std::nullopt);

/// A memory as a choice among all of them sees it: its id and its saved time (its `archive`
/// row's `created_at` member when that is a string, unescaped; empty otherwise).
struct MemoryTime {
    std::string_view id;
    std::string_view saved_at;
};

/// Hands every memory, in ascending order of ids, to the function it is given. The views
/// stay valid until the read ends.
using EachMemoryTime = std::function<void(const std::function<void(const MemoryTime&)>&)>;

/// Chooses memories from all of them, walking them through the `EachMemoryTime` it is given and
/// keeping only what it needs (a store of many thousands costs no list of them all): the ids
/// of those chosen, as views of the ids it was handed, in the order they are to be used. Ids
/// that are not among the memories are ignored. It may be asked twice (when the index turns
/// out not to be usable after all) and must answer alike.
using MemoryChoice = std::function<std::vector<std::string_view>(const EachMemoryTime&)>;

/// `read_memories` for the memories `choose` picks, handed to `use` in the order it gives.
/// By the index, which keeps the saved times, only the rows chosen are read from the store
/// file (the newest few of many thousands cost no more than one); otherwise by a scan, which
/// gives the same answer.
[[nodiscard]] WithIndexJob<void> read_chosen_memories(MemoryParts parts, const MemoryChoice& choose, const MemoryUse& use);

/// Names a memory that makes a push unneeded (its answer, say its id), or nothing.
using ExistingMemory = std::function<std::optional<std::string>(std::span<const MemoryRows>)>;

/// What `push_unless` did: pushed (the push's reply), or found a memory (`existing`'s answer).
struct PushOrExisting {
    std::optional<JsonText> pushed;
    std::optional<std::string> existing;
};

/// `push`, unless `existing`, asked under the write lock about the memories (with their
/// content) that the store holds at that moment, names one: then nothing is written. Deciding
/// under the lock makes the check and the push one step for every writer.
[[nodiscard]] WithIndexJob<PushOrExisting> push_unless(std::span<const StoreRows> stores, const ExistingMemory& existing);

}  // namespace brain_store
