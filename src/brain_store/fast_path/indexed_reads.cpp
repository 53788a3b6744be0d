#include "brain_store/fast_path/indexed_reads.hpp"

#include "brain_store/memories.hpp"
#include "brain_store/reply_text.hpp"
#include "brain_store/fast_path/scanner.hpp"
#include "shared/peers.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace brain_store {
namespace {

using shared::browser_message_limit;

/// Reads a row's value from the store file into `scratch`; nothing unless the member starts
/// with the row's key as the index spells it, followed by the colon and one whole JSON value,
/// and is followed by what follows a member (a comma or the store's closing brace): anything
/// else means the index is wrong. The value is checked because the file's identity does not
/// always tell a change: another program writing through a shared mapping can change the
/// bytes and leave size, inode and times as they were, and a span that no longer holds its
/// row must never reach the browser. The view is into `scratch`, reused from row to row.
std::optional<std::string_view> read_value(int fd, const IndexedRow& row, std::string& scratch) {
    scratch.resize(static_cast<std::size_t>(row.length) + 1);
    std::size_t done = 0;
    while (done < scratch.size()) {
        const ssize_t n = ::pread(fd, scratch.data() + done, scratch.size() - done, static_cast<off_t>(row.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    const std::string_view member(scratch.data(), scratch.size() - 1);
    if (scratch.back() != ',' && scratch.back() != '}') return std::nullopt;
    const auto value = value_offset(member, row);
    if (!value || !is_row_value(member.substr(*value))) return std::nullopt;
    return member.substr(*value);
}

/// The key as the reply spells it: as the file does.
void append_key(std::string& out, const IndexedRow& row) {
    if (row.escaped) {
        out += spelled_key(row);
    } else {
        out += '"';
        out += row.key;
        out += '"';
    }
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

std::array<std::size_t, syncable_stores.size()> indexed_counts(const StoreIndex& index) {
    std::array<std::size_t, syncable_stores.size()> counts{};
    for (std::size_t i = 0; i < syncable_stores.size(); ++i) {
        const IndexedStore* store = index.find(syncable_stores[i].name);
        counts[i] = store != nullptr && store->is_object ? static_cast<std::size_t>(store->row_count) : 0;
    }
    return counts;
}

/// Keys from the index; nothing when its section for the store cannot be used. The rows are
/// read straight from the mapped section into the reply, in one pass.
std::optional<JsonText> indexed_keys(const StoreIndex& index, std::string_view name) {
    std::string out = R"({"keys":[)";
    const IndexedStore* store = index.find(name);
    if (store != nullptr && store->is_object) {
        // A row takes more bytes in the section than its key in the reply (escapes aside), so
        // this is room enough; pages of it left unwritten cost nothing.
        out.reserve(static_cast<std::size_t>(store->section_length) + 64 + name.size() * 6);
        bool first = true;
        const bool listed = index.visit_rows(*store, [&](const IndexedRow& row) {
            if (!first) out += ',';
            first = false;
            append_key(out, row);
            return true;
        });
        if (!listed) return std::nullopt;
    }
    return list_reply(std::move(out), name);
}

/// Rows from the index and the store file's bytes at their spans; nothing when a span does not
/// hold its row (the caller then scans the file). The keys asked for are looked up in one pass
/// over the section, in key order, so no table of every row is built.
std::optional<std::expected<JsonText, std::string>> indexed_pull(const StoreIndex& index, int fd, std::string_view name,
                                                                 std::span<const std::string_view> wanted) {
    std::string out = R"({"rows":[)";
    const IndexedStore* store = index.find(name);
    if (store != nullptr && store->is_object) {
        // Positions of the keys asked for, in key order; each gets its row once the pass finds it.
        std::vector<std::size_t> order(wanted.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::ranges::stable_sort(order, {}, [&](std::size_t i) { return wanted[i]; });
        std::vector<std::optional<IndexedRow>> found(wanted.size());
        std::size_t next = 0;
        const bool read = index.visit_rows(*store, [&](const IndexedRow& row) {
            while (next < order.size() && wanted[order[next]] < row.key) ++next;
            for (; next < order.size() && wanted[order[next]] == row.key; ++next) found[order[next]] = row;
            return next < order.size();
        });
        if (!read) return std::nullopt;
        std::string scratch;
        bool first = true;
        for (const auto& row : found) {
            if (!row) continue;
            // A row known to be too large is refused before it is read.
            if (const std::size_t size = out.size() + 1 + (row->length - (row->key.size() + 3));
                !row->escaped && size > browser_message_limit) {
                return std::unexpected(too_large(size));
            }
            const auto value = read_value(fd, *row, scratch);
            if (!value) return std::nullopt;
            if (auto added = append_row(out, first, *value); !added) return std::unexpected(added.error());
        }
    }
    return list_reply(std::move(out), name);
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
    use(join_memories(*items, contents));
    if (bytes->damaged()) return std::unexpected(std::string(changed_while_read));
    return std::expected<void, std::string>();
}

std::optional<std::expected<void, std::string>> use_indexed_chosen_memories(const StoreIndex& index, const OpenedFile& file,
                                                                            MemoryParts parts, const MemoryChoice& choose,
                                                                            const MemoryUse& use) {
    if (file.identity.size != index.header().file.size) return std::nullopt;
    // The ids and saved times come from the index alone: no row of the store file is touched
    // before the choice is made, and only the chosen rows are looked up after it.
    const IndexedStore* items = index.find(timed_store);
    const bool has_rows = items != nullptr && items->is_object;
    if (has_rows && !items->timed) return std::nullopt;
    bool walked = true;
    const std::vector<std::string_view> chosen = choose([&](const std::function<void(const MemoryTime&)>& each) {
        if (!has_rows) return;
        walked = walked && index.visit_rows(*items, [&](const IndexedRow& row) {
            each(MemoryTime{row.key, row.saved_at});
            return true;
        });
    });
    if (!walked || index.damaged()) return std::nullopt;

    auto bytes = map_file(file.fd.get(), static_cast<std::size_t>(file.identity.size));
    if (!bytes) return std::nullopt;
    const std::string_view text = bytes->view();
    // A second walk of the same section (its checksum already checked) finds the chosen rows.
    const auto values = indexed_values_of(index, text, timed_store, chosen);
    if (!values) return std::nullopt;
    std::vector<std::string_view> ids;
    ids.reserve(chosen.size());
    std::vector<MemoryRows> out;
    out.reserve(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (!(*values)[i]) continue;  // not a memory's id
        ids.push_back(chosen[i]);
        out.push_back(MemoryRows{chosen[i], *(*values)[i], {}});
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
