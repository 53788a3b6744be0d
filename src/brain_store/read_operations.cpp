// status, keys and pull: readers that take no lock and answer with the store file's bytes.
#include "brain_store/brain_store.hpp"
#include "brain_store/json_text.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/location.hpp"
#include "brain_store/syncable.hpp"

#include <fmt/format.h>

namespace brain_store {
namespace {

/// `args.store` checked as keys and pull need it: a text naming a syncable store.
std::expected<std::string_view, std::string> syncable_store_arg(const shared::Json& args) {
    const shared::Json* store = member_of(args, "store");
    if (store == nullptr || !store->is_string()) return std::unexpected(std::string("missing args.store"));
    const auto& name = store->get_ref<const std::string&>();
    if (!key_field(name)) return std::unexpected(fmt::format("store not syncable: {}", name));
    return name;
}

}  // namespace

std::expected<JsonText, std::string> status(const shared::Json&) {
    const auto loaded = LoadedStores::load(data_dir());
    return fmt::format(R"({{"counts":{},"schema":1}})", counts_text(loaded));
}

std::expected<JsonText, std::string> keys(const shared::Json& args) {
    const auto name = syncable_store_arg(args);
    if (!name) return std::unexpected(name.error());
    const auto loaded = LoadedStores::load(data_dir());
    const Store* store = loaded.find(*name);
    std::string out = R"({"keys":[)";
    if (store != nullptr && store->is_object) {
        std::size_t bytes = 0;
        for (const Row& row : store->rows) bytes += row.value_offset;
        out.reserve(bytes + 64);
        bool first = true;
        for (const Row& row : store->rows) {
            if (!first) out += ',';
            first = false;
            out += row.member.substr(0, row.value_offset - 1);  // the key as the file spells it
        }
    }
    out += R"(],"store":)";
    out += json_string(*name);
    out += '}';
    if (!loaded.intact()) return std::unexpected(std::string(changed_while_read));
    return out;
}

std::expected<JsonText, std::string> pull(const shared::Json& args) {
    const auto name = syncable_store_arg(args);
    if (!name) return std::unexpected(name.error());
    const shared::Json* wanted = member_of(args, "keys");
    if (wanted == nullptr || !wanted->is_array()) return std::unexpected(std::string("missing args.keys"));
    const auto loaded = LoadedStores::load(data_dir());
    const Store* store = loaded.find(*name);
    std::string out = R"({"rows":[)";
    if (store != nullptr && store->is_object) {
        bool first = true;
        for (const auto& key : *wanted) {
            if (!key.is_string()) continue;
            const Row* row = find_row(*store, key.get_ref<const std::string&>());
            if (row == nullptr) continue;
            // The browser would refuse the whole reply: stop before holding more than it takes.
            if (const std::size_t size = out.size() + 1 + row->value().size(); size > browser_message_limit) {
                return std::unexpected(fmt::format("reply too large: over {} bytes, past the browser's 1,048,576-byte limit "
                                                   "for one message; ask for fewer keys",
                                                   size));
            }
            if (!first) out += ',';
            first = false;
            out += row->value();
        }
    }
    out += R"(],"store":)";
    out += json_string(*name);
    out += '}';
    if (!loaded.intact()) return std::unexpected(std::string(changed_while_read));
    return out;
}

}  // namespace brain_store
