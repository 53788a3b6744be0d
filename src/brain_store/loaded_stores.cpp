/*
 * Holds the stores sorted by name together with everything their views point into: the file's
 * bytes, and a deque of texts kept for rows built here. Lookups binary-search by name, and
 * find_or_add inserts at the sorted position, so the order holds. Rows from make_row view texts in
 * kept_, which stay valid as long as the object does.
 */
#include "brain_store/loaded_stores.hpp"

#include "brain_store/reply_text.hpp"

#include <algorithm>

namespace brain_store {

LoadedStores LoadedStores::empty_stores(FileState state, int read_error) {
    LoadedStores out;
    out.state_ = state;
    out.read_error_ = read_error;
    // Goes through find_or_add, so the six stores end up in name order rather than push order.
    for (const auto& s : syncable_stores) out.find_or_add(s.name);
    return out;
}

LoadedStores LoadedStores::of(std::unique_ptr<const StoreBytes> bytes, std::vector<Store> stores, std::deque<std::string> kept) {
    LoadedStores out;
    out.bytes_ = std::move(bytes);
    out.stores_ = std::move(stores);
    out.kept_ = std::move(kept);
    return out;
}

const Store* LoadedStores::find(std::string_view name) const noexcept {
    const auto it = std::ranges::lower_bound(stores_, name, {}, [](const Store& s) -> std::string_view { return s.name; });
    return it != stores_.end() && it->name == name ? &*it : nullptr;
}

Store& LoadedStores::find_or_add(std::string_view name) {
    const auto it = std::ranges::lower_bound(stores_, name, {}, [](const Store& s) -> std::string_view { return s.name; });
    if (it != stores_.end() && it->name == name) return *it;
    // Inserting shifts later stores, so Store pointers or references taken earlier may no longer
    // be valid.
    return *stores_.insert(it, Store{.name = std::string(name)});
}

std::size_t LoadedStores::row_count(std::string_view name) const noexcept {
    const Store* store = find(name);
    // Rows of a non-object store are not counted.
    return store != nullptr && store->is_object ? store->rows.size() : 0;
}

// A deque never moves existing elements on emplace_back, so views into earlier kept strings, even
// short ones stored inline, stay valid.
std::string_view LoadedStores::keep(std::string text) { return kept_.emplace_back(std::move(text)); }

const Row* find_row(const Store& store, std::string_view key) noexcept {
    // Relies on the store's rows being in ascending key order.
    const auto it = std::ranges::lower_bound(store.rows, key, {}, [](const Row& r) -> std::string_view { return r.key; });
    return it != store.rows.end() && it->key == key ? &*it : nullptr;
}

// For key a and value 1 the member is "a":1 with offset 4; a key that needs escapes gets its
// offset from the escaped length.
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
