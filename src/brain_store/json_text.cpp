#include "brain_store/json_text.hpp"

#include "brain_store/syncable.hpp"

namespace brain_store {

const shared::Json* member_of(const shared::Json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

std::string json_string(std::string_view text) {
    // Texts here come from parsed JSON or from the file's checked bytes: always valid UTF-8.
    return shared::dump_compact(shared::Json(text)).value_or("\"\"");
}

std::string counts_text(const LoadedStores& stores, const std::array<std::size_t, syncable_stores.size()>& extra) {
    shared::Json counts = shared::Json::object();
    for (std::size_t i = 0; i < syncable_stores.size(); ++i) {
        counts[std::string(syncable_stores[i].name)] = stores.row_count(syncable_stores[i].name) + extra[i];
    }
    return shared::dump_compact(counts).value_or("{}");
}

}  // namespace brain_store
