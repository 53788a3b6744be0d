/*
 * Builds JSON texts (strings, quoted row keys and the counts object) with the shared JSON writer,
 * so they are spelled the way the store file is written. The counts functions walk syncable_stores
 * by index, so arrays are matched to stores by position.
 */
#include "brain_store/json_text.hpp"

#include "brain_store/syncable.hpp"

namespace brain_store {

std::string json_string(std::string_view text) {
    // Texts here come from parsed JSON or from the file's checked bytes: always valid UTF-8.
    return shared::dump_compact(shared::Json(text)).value_or("\"\"");
}

std::string spelled_key(std::string_view key, bool escaped) {
    if (escaped) return json_string(key);
    std::string out;
    out.reserve(key.size() + 2);
    out += '"';
    out += key;
    out += '"';
    return out;
}

std::string counts_text(const LoadedStores& stores, const std::array<std::size_t, syncable_stores.size()>& extra) {
    std::array<std::size_t, syncable_stores.size()> counts{};
    // A missing or non-object store counts 0 before extra is added; events with 3 rows and
    // extra[0] of 2 gives 5.
    for (std::size_t i = 0; i < syncable_stores.size(); ++i) counts[i] = stores.row_count(syncable_stores[i].name) + extra[i];
    return counts_text(counts);
}

std::string counts_text(const std::array<std::size_t, syncable_stores.size()>& counts) {
    shared::Json out = shared::Json::object();
    for (std::size_t i = 0; i < syncable_stores.size(); ++i) out[std::string(syncable_stores[i].name)] = counts[i];
    return shared::dump_compact(out).value_or("{}");
}

}  // namespace brain_store
