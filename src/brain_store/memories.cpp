// Memories as the tool server reads them: an `archive` row joined with its `archive_content`
// row by key. Both stores keep their rows in ascending key order, so one merge pass pairs them.
#include "brain_store/memories.hpp"

#include "brain_store/json_text.hpp"

#include <algorithm>

namespace brain_store {
namespace {

/// One row as the join needs it: its key and its value's text.
struct KeyedValue {
    std::string_view key;
    std::string_view value;
};

std::vector<MemoryRows> join(std::span<const KeyedValue> items, std::span<const KeyedValue> contents) {
    std::vector<MemoryRows> out;
    out.reserve(items.size());
    auto content = contents.begin();
    for (const auto& item : items) {
        while (content != contents.end() && content->key < item.key) ++content;
        const bool paired = content != contents.end() && content->key == item.key;
        out.push_back(MemoryRows{item.key, item.value, paired ? content->value : std::string_view()});
    }
    return out;
}

std::vector<KeyedValue> values_of(const Store* store, std::optional<std::string_view> only) {
    std::vector<KeyedValue> out;
    if (store == nullptr || !store->is_object) return out;
    if (only) {
        if (const Row* row = find_row(*store, *only)) out.push_back(KeyedValue{row->key, row->value()});
        return out;
    }
    out.reserve(store->rows.size());
    for (const Row& row : store->rows) out.push_back(KeyedValue{row.key, row.value()});
    return out;
}

/// `value_offset` without spelling the key anew for the common key that needs no escapes: a
/// read of every memory checks every row.
std::optional<std::size_t> member_value_offset(std::string_view member, const IndexedRow& row) {
    if (row.escaped) return value_offset(member, row);
    const std::size_t colon = row.key.size() + 2;
    if (member.size() <= colon + 1 || member[0] != '"' || member.compare(1, row.key.size(), row.key) != 0 || member[colon - 1] != '"' ||
        member[colon] != ':') {
        return std::nullopt;
    }
    return colon + 1;
}

/// The values of a store's rows, from the mapped file at the spans the index gives; nothing
/// when a span does not hold the member the index says (its key, a colon, then a value that
/// ends where a member ends).
std::optional<std::vector<KeyedValue>> indexed_values(const StoreIndex& index, std::string_view file, std::string_view name,
                                                      std::optional<std::string_view> only) {
    std::vector<KeyedValue> out;
    const IndexedStore* store = index.find(name);
    if (store == nullptr || !store->is_object) return out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(store->row_count, file.size() / 8)));
    bool rows_match = true;
    const bool read = index.visit_rows(*store, [&](const IndexedRow& row) {
        if (only && row.key != *only) return true;
        // The header's parser placed every row inside its store's object, so a byte follows it.
        const std::string_view member = file.substr(static_cast<std::size_t>(row.offset), static_cast<std::size_t>(row.length));
        const char next = file[static_cast<std::size_t>(row.offset + row.length)];
        const auto value = member_value_offset(member, row);
        rows_match = value && (next == ',' || next == '}');
        if (rows_match) out.push_back(KeyedValue{row.key, member.substr(*value)});
        return rows_match;
    });
    if (!read || !rows_match) return std::nullopt;
    return out;
}

}  // namespace

std::vector<MemoryRows> memories_of(const LoadedStores& loaded, MemoryParts parts, std::optional<std::string_view> only) {
    const auto items = values_of(loaded.find("archive"), only);
    const auto contents =
        parts == MemoryParts::items_and_content ? values_of(loaded.find("archive_content"), only) : std::vector<KeyedValue>();
    return join(items, contents);
}

std::optional<std::expected<void, std::string>> use_indexed_memories(const StoreIndex& index, const OpenedFile& file, MemoryParts parts,
                                                                     std::optional<std::string_view> only, const MemoryUse& use) {
    if (file.identity.size != index.header().file.size) return std::nullopt;
    // Mapped, not read: only the pages of the rows looked at are touched, and they are the
    // pages the system already caches.
    auto bytes = map_file(file.fd.get(), static_cast<std::size_t>(file.identity.size));
    if (!bytes) return std::nullopt;
    const std::string_view text = bytes->view();
    const auto items = indexed_values(index, text, "archive", only);
    if (!items) return std::nullopt;
    std::vector<KeyedValue> contents;
    if (parts == MemoryParts::items_and_content) {
        auto found = indexed_values(index, text, "archive_content", only);
        if (!found) return std::nullopt;
        contents = std::move(*found);
    }
    if (bytes->damaged() || index.damaged()) return std::nullopt;
    use(join(*items, contents));
    if (bytes->damaged()) return std::unexpected(std::string(changed_while_read));
    return std::expected<void, std::string>();
}

}  // namespace brain_store
