#pragma once

#include "brain_store/fast_path/file_bytes.hpp"
#include "brain_store/fast_path/index_format.hpp"
#include "brain_store/store_types.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// How the store file looked when it was loaded.
enum class FileState {
    missing,       ///< no file of that name
    unreadable,    ///< there, but could not be opened, mapped or read (`read_error` says why)
    blank,         ///< empty or only white space
    unrecognised,  ///< bytes that are not a store document (not JSON, not UTF-8, wrong shape)
    valid,
};

/// The stores of the store file, in ascending byte order of names. Rows are views into the
/// file's bytes, which this object owns, or into texts it keeps for rows it had to rewrite.
class LoadedStores {
public:
    /// Reads `canonical.json` in `dir`. Never fails: whatever cannot be used loads as the
    /// empty store set, with `file_state` saying why. Creates nothing and takes no lock.
    [[nodiscard]] static LoadedStores load(const std::filesystem::path& dir);

    /// Reads and scans the store file opened as `file` (its descriptor stays open).
    [[nodiscard]] static LoadedStores read(const OpenedFile& file);

    /// The stores of the mapped store file `bytes` as its index describes them, without a
    /// scan; nothing when a row's bytes do not start with its key as the index spells it.
    [[nodiscard]] static std::optional<LoadedStores> from_index(FileBytes bytes, const class StoreIndex& index);

    /// The six syncable stores, each empty.
    [[nodiscard]] static LoadedStores empty_stores(FileState state = FileState::valid);

    LoadedStores(LoadedStores&&) noexcept = default;
    LoadedStores& operator=(LoadedStores&&) noexcept = default;
    LoadedStores(const LoadedStores&) = delete;
    LoadedStores& operator=(const LoadedStores&) = delete;

    [[nodiscard]] FileState file_state() const noexcept { return state_; }
    /// The errno value of a failed read, when the state is `unreadable`.
    [[nodiscard]] int read_error() const noexcept { return read_error_; }
    [[nodiscard]] const std::vector<Store>& stores() const noexcept { return stores_; }
    [[nodiscard]] const Store* find(std::string_view name) const noexcept;
    /// The store of that name, added as an empty object (in name order) when there is none.
    Store& find_or_add(std::string_view name);

    /// Number of rows of a store, 0 when it is missing or not an object.
    [[nodiscard]] std::size_t row_count(std::string_view name) const noexcept;

    /// Keeps a text alive as long as this object, for rows that are not views into the file.
    [[nodiscard]] std::string_view keep(std::string text);

    /// The file's bytes as loaded (empty when nothing was read).
    [[nodiscard]] std::string_view file_bytes() const noexcept { return bytes_.view(); }
    /// False when another program shrank the file while we held it: rows may hold zeros.
    [[nodiscard]] bool intact() const noexcept { return !bytes_.damaged(); }

    /// The stores and rows as spans of the file's bytes, for its index; nothing when some are
    /// not (rows that were not in written form and had to be rewritten).
    [[nodiscard]] std::optional<std::vector<IndexSourceStore>> describe() const;

private:
    LoadedStores() = default;
    [[nodiscard]] static LoadedStores scan(FileBytes bytes);

    FileState state_ = FileState::valid;
    int read_error_ = 0;
    FileBytes bytes_;
    std::deque<std::string> kept_;
    std::vector<Store> stores_;
};

/// The store whose rows are memories: the index keeps its rows' saved times, so that the
/// newest memories are found without reading every row.
inline constexpr std::string_view timed_store = "archive";

/// How the index describes a store, before its rows are added (`value_checksum` aside).
[[nodiscard]] IndexSourceStore describe_store(std::string_view name, bool is_object, std::uint64_t value_offset,
                                              std::uint64_t value_length);

/// Adds a row that lies at `offset` of the described file to its store's description, with its
/// saved time when the store keeps them.
void describe_row(IndexSourceStore& store, const Row& row, std::uint64_t offset);

/// A memory row's saved time: its `created_at` member when that is a string, unescaped (a view
/// into `item`, or into `kept` when it had escapes); empty otherwise.
[[nodiscard]] std::string_view saved_time(std::string_view item, std::deque<std::string>& kept);

/// The row `key` of a store, or nothing.
[[nodiscard]] const Row* find_row(const Store& store, std::string_view key) noexcept;

/// Builds `"key":value` for a row that is not a view into the file; `owner` keeps its texts.
[[nodiscard]] Row make_row(LoadedStores& owner, std::string_view key, std::string_view compact_value);

}  // namespace brain_store
