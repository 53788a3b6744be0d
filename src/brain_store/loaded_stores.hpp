#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// A store the extension synchronises, and the row member that holds each row's key.
struct SyncableStore {
    std::string_view name;
    std::string_view key_field;
};

/// The six syncable stores, in the order a push walks them.
inline constexpr std::array<SyncableStore, 6> syncable_stores{{
    {"events", "id"},
    {"tags", "id"},
    {"summaries", "id"},
    {"archive", "id"},
    {"archive_content", "archive_id"},
    {"embeddings", "archive_id"},
}};

/// The key field of a syncable store (exact, case-sensitive name), or nothing for any other name.
[[nodiscard]] constexpr std::optional<std::string_view> key_field(std::string_view store) noexcept {
    for (const auto& s : syncable_stores) {
        if (s.name == store) return s.key_field;
    }
    return std::nullopt;
}

/// One row: the member text `"key":value` as the store file holds it (compact, members sorted
/// by name), seen through views into the file's bytes or into texts kept beside them.
struct Row {
    std::string_view key;            ///< unescaped
    std::string_view member;         ///< from the key's opening quote to the value's end
    std::uint32_t value_offset = 0;  ///< where the value starts inside `member`
    /// The member is in the form this program writes: no white space, object members in
    /// strictly ascending byte order, strings escaped the way our writer escapes them.
    bool written_form = true;

    [[nodiscard]] std::string_view value() const noexcept { return member.substr(value_offset); }
};

/// One member of the file's `stores` object: an object of rows in ascending byte order of
/// keys, or any other JSON value, carried along untouched.
struct Store {
    std::string name;
    bool is_object = true;
    std::string_view value;    ///< the value's text (for an object, as it was read; empty for one added since)
    bool written_form = true;  ///< for such a value
    std::vector<Row> rows;
};

/// How the store file looked when it was loaded.
enum class FileState {
    missing,       ///< no file of that name
    unreadable,    ///< there, but could not be opened, mapped or read (`read_error` says why)
    blank,         ///< empty or only white space
    unrecognised,  ///< bytes that are not a store document (not JSON, not UTF-8, wrong shape)
    valid,
};

/// The store file's bytes, held by whoever read them (the reader, fast_path/reader.hpp), for
/// as long as the rows that view into them.
class StoreBytes {
public:
    StoreBytes() = default;
    StoreBytes(const StoreBytes&) = delete;
    StoreBytes& operator=(const StoreBytes&) = delete;
    virtual ~StoreBytes() = default;

    [[nodiscard]] virtual std::string_view view() const noexcept = 0;
    /// False when another program shrank the file while we held it: some bytes read as zeros.
    [[nodiscard]] virtual bool intact() const noexcept = 0;
};

/// The stores of the store file, in ascending byte order of names. Rows are views into the
/// file's bytes, which this object keeps, or into texts it keeps for rows it had to rewrite.
/// The reader (fast_path/reader.hpp) loads it; the core merges into it.
class LoadedStores {
public:
    /// The six syncable stores, each empty, with `state` saying why there is nothing more.
    [[nodiscard]] static LoadedStores empty_stores(FileState state = FileState::valid, int read_error = 0);
    /// The stores found in `bytes` (`stores`, whose views point into `bytes` or `kept`).
    [[nodiscard]] static LoadedStores of(std::unique_ptr<const StoreBytes> bytes, std::vector<Store> stores, std::deque<std::string> kept);

    LoadedStores(LoadedStores&&) noexcept = default;
    LoadedStores& operator=(LoadedStores&&) noexcept = default;
    LoadedStores(const LoadedStores&) = delete;
    LoadedStores& operator=(const LoadedStores&) = delete;
    ~LoadedStores() = default;

    [[nodiscard]] FileState file_state() const noexcept { return state_; }
    /// The errno value of a failed read, when the state is `unreadable`.
    [[nodiscard]] int read_error() const noexcept { return read_error_; }
    [[nodiscard]] const std::vector<Store>& stores() const noexcept { return stores_; }
    [[nodiscard]] std::vector<Store>& stores() noexcept { return stores_; }
    [[nodiscard]] const Store* find(std::string_view name) const noexcept;
    /// The store of that name, added as an empty object (in name order) when there is none.
    Store& find_or_add(std::string_view name);

    /// Number of rows of a store, 0 when it is missing or not an object.
    [[nodiscard]] std::size_t row_count(std::string_view name) const noexcept;

    /// Keeps a text alive as long as this object, for rows that are not views into the file.
    [[nodiscard]] std::string_view keep(std::string text);

    /// The file's bytes as loaded (empty when nothing was read).
    [[nodiscard]] std::string_view file_bytes() const noexcept { return bytes_ ? bytes_->view() : std::string_view(); }
    /// False when another program shrank the file while we held it: rows may hold zeros.
    [[nodiscard]] bool intact() const noexcept { return !bytes_ || bytes_->intact(); }

private:
    LoadedStores() = default;

    FileState state_ = FileState::valid;
    int read_error_ = 0;
    std::unique_ptr<const StoreBytes> bytes_;
    std::deque<std::string> kept_;
    std::vector<Store> stores_;
};

/// The row `key` of a store, or nothing.
[[nodiscard]] const Row* find_row(const Store& store, std::string_view key) noexcept;

/// Builds `"key":value` for a row that is not a view into the file; `owner` keeps its texts.
[[nodiscard]] Row make_row(LoadedStores& owner, std::string_view key, std::string_view compact_value);

}  // namespace brain_store
