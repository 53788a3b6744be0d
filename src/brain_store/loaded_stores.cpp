#include "brain_store/loaded_stores.hpp"

#include "brain_store/json_text.hpp"
#include "brain_store/location.hpp"
#include "brain_store/row_text.hpp"
#include "brain_store/fast_path/scanner.hpp"
#include "brain_store/fast_path/store_index.hpp"
#include "brain_store/syncable.hpp"
#include "shared/json/json.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace brain_store {
namespace {

/// A value the scan flagged as not yet in written form, parsed strictly and written compactly
/// with sorted members; nothing when it does not parse (a member named twice, for instance).
std::optional<std::string> rewritten(std::string_view value) {
    auto parsed = shared::parse_json(value);
    if (!parsed) return std::nullopt;
    auto text = shared::dump_compact(*parsed);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

LoadedStores LoadedStores::empty_stores(FileState state) {
    LoadedStores out;
    out.state_ = state;
    for (const auto& s : syncable_stores) out.find_or_add(s.name);
    return out;
}

LoadedStores LoadedStores::load(const std::filesystem::path& dir) { return read(open_regular_file(dir / store_file_name)); }

LoadedStores LoadedStores::read(const OpenedFile& file) {
    // Only a file that is not there is a missing store. A file that exists but cannot be
    // read (permissions, memory, descriptors, I/O) holds rows a push must not write over.
    if (file.presence == OpenedFile::Presence::missing) return empty_stores(FileState::missing);
    auto bytes = file.presence == OpenedFile::Presence::present ? map_file(file.fd.get(), static_cast<std::size_t>(file.identity.size))
                                                                : std::unexpected(file.error);
    if (!bytes) {
        LoadedStores out = empty_stores(FileState::unreadable);
        out.read_error_ = bytes.error();
        return out;
    }
    return scan(std::move(*bytes));
}

LoadedStores LoadedStores::scan(FileBytes bytes) {
    LoadedStores out;
    out.bytes_ = std::move(bytes);
    auto scanned = scan_store_file(out.bytes_.view(), out.kept_);
    // A file shrunk by another program while we read it is kept aside by the next push, like
    // any file we cannot make sense of.
    if (out.bytes_.damaged()) return empty_stores(FileState::unrecognised);
    if (!scanned) return empty_stores(scanned.error() == ScanFailure::blank ? FileState::blank : FileState::unrecognised);

    out.stores_ = std::move(*scanned);
    for (Store& store : out.stores_) {
        if (!store.is_object && !store.written_form) {
            auto text = rewritten(store.value);
            if (!text) return empty_stores(FileState::unrecognised);
            store.value = out.keep(std::move(*text));
            store.written_form = true;
        }
        for (Row& row : store.rows) {
            if (row.written_form) continue;
            auto text = rewritten(row.value());
            if (!text) return empty_stores(FileState::unrecognised);
            row = make_row(out, row.key, *text);
        }
    }
    return out;
}

std::optional<LoadedStores> LoadedStores::from_index(FileBytes bytes, const StoreIndex& index) {
    LoadedStores out;
    out.bytes_ = std::move(bytes);
    const std::string_view file = out.bytes_.view();
    if (file.size() != index.header().file.size) return std::nullopt;
    for (const IndexedStore& indexed : index.header().stores) {
        Store& store = out.stores_.emplace_back(Store{.name = std::string(indexed.name), .is_object = indexed.is_object});
        store.value = file.substr(indexed.value_offset, indexed.value_length);
        // Another program can change the file through a shared mapping and leave its identity
        // as it was; the rows' spans would then cut through other rows, and a push that copies
        // them would lose or garble some. The push copies every byte of these values anyway,
        // so it checks them first, and a change sends it to the scan.
        if (checksum64(store.value) != indexed.value_checksum) return std::nullopt;
        if (!indexed.is_object) continue;
        store.rows.reserve(static_cast<std::size_t>(indexed.row_count));
        bool rows_match = true;
        const bool read = index.visit_rows(indexed, [&](const IndexedRow& row) {
            // Rows lie inside their store's object, so a byte always follows them.
            const std::string_view member = file.substr(row.offset, row.length);
            const char next = file[row.offset + row.length];
            const auto value = value_offset(member, row);
            rows_match = value && (next == ',' || next == '}');
            if (rows_match) store.rows.push_back(Row{row.key, member, static_cast<std::uint32_t>(*value)});
            return rows_match;
        });
        if (!read || !rows_match) return std::nullopt;
    }
    // Keys are views into the index's sections: keep copies that live as long as the rows.
    for (Store& store : out.stores_) {
        for (Row& row : store.rows) row.key = out.keep(std::string(row.key));
    }
    if (out.bytes_.damaged()) return std::nullopt;
    return out;
}

std::optional<std::vector<IndexSourceStore>> LoadedStores::describe() const {
    const std::string_view file = bytes_.view();
    const auto offset_of = [&](std::string_view part) -> std::optional<std::uint64_t> {
        const std::less<const char*> before;
        if (part.empty() || before(part.data(), file.data()) || before(file.data() + file.size(), part.data() + part.size())) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(part.data() - file.data());
    };
    std::vector<IndexSourceStore> out;
    out.reserve(stores_.size());
    for (const Store& store : stores_) {
        const auto value = offset_of(store.value);
        if (!value) return std::nullopt;
        IndexSourceStore& described = out.emplace_back(describe_store(store.name, store.is_object, *value, store.value.size()));
        described.value_checksum = checksum64(store.value);
        described.rows.reserve(store.rows.size());
        for (const Row& row : store.rows) {
            const auto at = offset_of(row.member);
            if (!at) return std::nullopt;
            describe_row(described, row, *at);
        }
    }
    return out;
}

const Store* LoadedStores::find(std::string_view name) const noexcept {
    const auto it = std::ranges::lower_bound(stores_, name, {}, [](const Store& s) -> std::string_view { return s.name; });
    return it != stores_.end() && it->name == name ? &*it : nullptr;
}

Store& LoadedStores::find_or_add(std::string_view name) {
    const auto it = std::ranges::lower_bound(stores_, name, {}, [](const Store& s) -> std::string_view { return s.name; });
    if (it != stores_.end() && it->name == name) return *it;
    return *stores_.insert(it, Store{.name = std::string(name)});
}

std::size_t LoadedStores::row_count(std::string_view name) const noexcept {
    const Store* store = find(name);
    return store != nullptr && store->is_object ? store->rows.size() : 0;
}

std::string_view LoadedStores::keep(std::string text) { return kept_.emplace_back(std::move(text)); }

IndexSourceStore describe_store(std::string_view name, bool is_object, std::uint64_t value_offset, std::uint64_t value_length) {
    IndexSourceStore out{name, is_object, value_offset, value_length, {}};
    out.timed = is_object && name == timed_store;
    return out;
}

void describe_row(IndexSourceStore& store, const Row& row, std::uint64_t offset) {
    IndexedRow& described = store.rows.emplace_back(IndexedRow{row.key, row.value_offset != row.key.size() + 3, offset, row.member.size()});
    if (!store.timed) return;
    if (!store.kept) store.kept = std::make_unique<std::deque<std::string>>();
    described.saved_at = saved_time(row.value(), *store.kept);
}

std::string_view saved_time(std::string_view item, std::deque<std::string>& kept) {
    const auto text = member_text(item, "created_at");
    if (!text || text->size() < 2 || text->front() != '"' || text->back() != '"') return {};
    // Real times never hold escapes: they are read where they lie.
    if (text->find('\\') == std::string_view::npos) return text->substr(1, text->size() - 2);
    std::string decoded;
    if (!decode_string(*text, decoded) || decoded.empty()) return {};
    return kept.emplace_back(std::move(decoded));
}

const Row* find_row(const Store& store, std::string_view key) noexcept {
    const auto it = std::ranges::lower_bound(store.rows, key, {}, [](const Row& r) -> std::string_view { return r.key; });
    return it != store.rows.end() && it->key == key ? &*it : nullptr;
}

Row make_row(LoadedStores& owner, std::string_view key, std::string_view compact_value) {
    std::string member = json_string(key);
    const auto offset = static_cast<std::uint32_t>(member.size() + 1);
    member += ':';
    member += compact_value;
    const std::string_view kept = owner.keep(std::move(member));
    // The key as written is valid JSON text of the key itself; keep the unescaped one too.
    return Row{owner.keep(std::string(key)), kept, offset};
}

}  // namespace brain_store
