#include "native_host/brain_methods.hpp"

#include "brain_store/brain_store.hpp"
#include "native_host/args.hpp"

#include <vector>

namespace native_host {
namespace {

/// Brain store operations answer with the store file's own bytes, passed on untouched.
OpResult raw_json(std::expected<brain_store::JsonText, std::string> text) {
    if (!text) return std::unexpected(std::move(text.error()));
    return RawJson{std::move(*text)};
}

/// The member `name` of `args` when `args` is an object that has it.
const Json* member(const Json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

/// `args.store`, a text naming a syncable store.
std::expected<std::string_view, std::string> syncable_store_arg(const Json& args) {
    const auto store = text_arg(args, "store");
    if (!store) return std::unexpected(std::string("missing args.store"));
    if (auto syncable = brain_store::check_syncable(*store); !syncable) return std::unexpected(syncable.error());
    return *store;
}

}  // namespace

OpResult brain_status(const Json&) { return raw_json(brain_store::status()); }

OpResult brain_keys(const Json& args) {
    const auto store = syncable_store_arg(args);
    if (!store) return std::unexpected(store.error());
    return raw_json(brain_store::keys(*store));
}

OpResult brain_pull(const Json& args) {
    const auto store = syncable_store_arg(args);
    if (!store) return std::unexpected(store.error());
    const Json* keys = member(args, "keys");
    if (keys == nullptr || !keys->is_array()) return std::unexpected(std::string("missing args.keys"));
    // Elements that are not texts name no row: skipped, as keys the store lacks are.
    std::vector<std::string_view> wanted;
    wanted.reserve(keys->size());
    for (const auto& key : *keys) {
        if (key.is_string()) wanted.emplace_back(key.get_ref<const std::string&>());
    }
    return raw_json(brain_store::pull(*store, wanted));
}

OpResult brain_push(const Json& args) {
    const Json* stores = member(args, "stores");
    if (stores == nullptr || !stores->is_object()) return std::unexpected(std::string("missing args.stores"));
    // Only arrays carry rows; any other value under a store's name is ignored.
    std::vector<brain_store::StoreRows> pushed;
    for (auto it = stores->begin(); it != stores->end(); ++it) {
        if (it->is_array()) pushed.push_back({it.key(), it->get_ref<const Json::array_t&>()});
    }
    return raw_json(brain_store::push(pushed));
}

}  // namespace native_host
