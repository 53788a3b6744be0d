// Memories as the tool server reads them: an `archive` row joined with its `archive_content`
// row by key. Both stores keep their rows in ascending key order, so one merge pass pairs them.
#include "brain_store/memories.hpp"

#include "brain_store/json_text.hpp"

#include <algorithm>
#include <deque>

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

/// The value of a row from the mapped file at the span the index gives; nothing when the span
/// does not hold the member the index says (its key, a colon, then a value that ends where a
/// member ends).
std::optional<std::string_view> value_at(std::string_view file, const IndexedRow& row) {
    // The header's parser placed every row inside its store's object, so a byte follows it.
    const std::string_view member = file.substr(static_cast<std::size_t>(row.offset), static_cast<std::size_t>(row.length));
    const char next = file[static_cast<std::size_t>(row.offset + row.length)];
    const auto value = member_value_offset(member, row);
    if (!value || (next != ',' && next != '}')) return std::nullopt;
    return member.substr(*value);
}

/// The values of a store's rows (or of the one keyed `only`), read as `value_at` reads them;
/// nothing when one cannot be.
std::optional<std::vector<KeyedValue>> indexed_values(const StoreIndex& index, std::string_view file, std::string_view name,
                                                      std::optional<std::string_view> only) {
    std::vector<KeyedValue> out;
    const IndexedStore* store = index.find(name);
    if (store == nullptr || !store->is_object) return out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(store->row_count, file.size() / 8)));
    bool rows_match = true;
    const bool read = index.visit_rows(*store, [&](const IndexedRow& row) {
        if (only && row.key != *only) return true;
        const auto value = value_at(file, row);
        rows_match = value.has_value();
        if (rows_match) out.push_back(KeyedValue{row.key, *value});
        return rows_match;
    });
    if (!read || !rows_match) return std::nullopt;
    return out;
}

/// The values of the rows of a store keyed `wanted` (each found in one pass over the section,
/// in key order; nothing for a key the store lacks); nothing when one cannot be read.
std::optional<std::vector<std::optional<std::string_view>>> indexed_values_of(const StoreIndex& index, std::string_view file,
                                                                              std::string_view name,
                                                                              std::span<const std::string_view> wanted) {
    std::vector<std::optional<std::string_view>> out(wanted.size());
    const IndexedStore* store = index.find(name);
    if (store == nullptr || !store->is_object || wanted.empty()) return out;
    std::vector<std::size_t> order(wanted.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, {}, [&](std::size_t i) { return wanted[i]; });
    std::size_t next = 0;
    bool rows_match = true;
    const bool read = index.visit_rows(*store, [&](const IndexedRow& row) {
        while (next < order.size() && wanted[order[next]] < row.key) ++next;
        if (next < order.size() && wanted[order[next]] == row.key) {
            const auto value = value_at(file, row);
            rows_match = value.has_value();
            for (; rows_match && next < order.size() && wanted[order[next]] == row.key; ++next) out[order[next]] = *value;
        }
        return rows_match && next < order.size();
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

namespace brain_store {

std::vector<MemoryRows> chosen_memories_of(const LoadedStores& loaded, MemoryParts parts, const MemoryChoice& choose) {
    const auto all = memories_of(loaded, parts);
    std::deque<std::string> kept;
    std::vector<MemoryTime> times;
    times.reserve(all.size());
    for (const auto& memory : all) times.push_back(MemoryTime{memory.id, saved_time(memory.item, kept)});
    std::vector<MemoryRows> out;
    for (const std::size_t i : choose(times)) {
        if (i < all.size()) out.push_back(all[i]);
    }
    return out;
}

std::optional<std::expected<void, std::string>> use_indexed_chosen_memories(const StoreIndex& index, const OpenedFile& file,
                                                                            MemoryParts parts, const MemoryChoice& choose,
                                                                            const MemoryUse& use) {
    if (file.identity.size != index.header().file.size) return std::nullopt;
    // The ids and saved times come from the index alone: no row of the store file is touched
    // before the choice is made, and only the chosen rows are looked up after it.
    std::vector<MemoryTime> times;
    if (const IndexedStore* items = index.find(timed_store); items != nullptr && items->is_object) {
        if (!items->timed) return std::nullopt;
        times.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(items->row_count, items->section_length / 25)));
        const bool read = index.visit_rows(*items, [&](const IndexedRow& row) {
            times.push_back(MemoryTime{row.key, row.saved_at});
            return true;
        });
        if (!read) return std::nullopt;
    }
    if (index.damaged()) return std::nullopt;
    std::vector<std::size_t> chosen = choose(times);
    std::erase_if(chosen, [&](std::size_t i) { return i >= times.size(); });

    auto bytes = map_file(file.fd.get(), static_cast<std::size_t>(file.identity.size));
    if (!bytes) return std::nullopt;
    const std::string_view text = bytes->view();
    std::vector<std::string_view> ids;
    ids.reserve(chosen.size());
    for (const std::size_t i : chosen) ids.push_back(times[i].id);
    const auto items = indexed_values_of(index, text, timed_store, ids);
    if (!items) return std::nullopt;
    std::vector<MemoryRows> out;
    out.reserve(chosen.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!(*items)[i]) return std::nullopt;  // the second pass must find what the first gave
        out.push_back(MemoryRows{ids[i], *(*items)[i], {}});
    }
    if (parts == MemoryParts::items_and_content) {
        const auto contents = indexed_values_of(index, text, "archive_content", ids);
        if (!contents) return std::nullopt;
        for (std::size_t i = 0; i < out.size(); ++i) out[i].content = (*contents)[i].value_or(std::string_view());
    }
    if (bytes->damaged() || index.damaged()) return std::nullopt;
    use(out);
    if (bytes->damaged()) return std::unexpected(std::string(changed_while_read));
    return std::expected<void, std::string>();
}

}  // namespace brain_store
