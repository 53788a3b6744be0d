// The only writer of the store: merge pushed rows by key under the write lock, then replace
// the file, copying every untouched row's bytes as they are.
#include "brain_store/brain_store.hpp"
#include "brain_store/json_text.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/location.hpp"
#include "brain_store/store_file.hpp"
#include "brain_store/syncable.hpp"
#include "brain_store/write_lock.hpp"
#include "shared/files.hpp"

#include <fmt/format.h>

#include <map>

namespace brain_store {
namespace {

/// Pushed rows of one store by key: the last one pushed under a key wins.
using PushedRows = std::map<std::string, Row, std::less<>>;

/// The rows of a store after the push, in key order: pushed rows replace stored ones.
void append_merged_rows(FileImage& image, const Store& store, const PushedRows* pushed) {
    bool first = true;
    const auto emit = [&](const Row& row) {
        image.append_member(row.member, first);
        first = false;
    };
    auto stored = store.rows.begin();
    if (pushed != nullptr) {
        for (const auto& [key, row] : *pushed) {
            for (; stored != store.rows.end() && stored->key < key; ++stored) emit(*stored);
            if (stored != store.rows.end() && stored->key == key) ++stored;
            emit(row);
        }
    }
    for (; stored != store.rows.end(); ++stored) emit(*stored);
}

FileImage build_image(const LoadedStores& loaded, const std::map<std::string_view, PushedRows>& pushed) {
    FileImage image(loaded.file_bytes());
    image.append(R"({"format":"orvane-canonical-brain","schema":1,"stores":{)");
    bool first = true;
    for (const Store& store : loaded.stores()) {
        if (!first) image.append(",");
        first = false;
        image.append_owned(json_string(store.name) + ':');
        if (!store.is_object) {
            image.append(store.value);
            continue;
        }
        image.append("{");
        const auto it = pushed.find(store.name);
        append_merged_rows(image, store, it == pushed.end() ? nullptr : &it->second);
        image.append("}");
    }
    image.append("}}");
    return image;
}

}  // namespace

std::expected<JsonText, std::string> push(const shared::Json& args) {
    const shared::Json* stores = member_of(args, "stores");
    if (stores == nullptr || !stores->is_object()) return std::unexpected(std::string("missing args.stores"));
    const auto dir = data_dir();
    auto lock = take_write_lock(dir);
    if (!lock) return std::unexpected(lock.error());
    return merge_and_save(dir, *stores);
}

std::expected<JsonText, std::string> merge_and_save(const std::filesystem::path& dir, const shared::Json& stores) {
    auto loaded = LoadedStores::load(dir);
    if (loaded.file_state() == FileState::unreadable) {
        return std::unexpected(fmt::format("cannot read {}: {}; nothing was saved", (dir / store_file_name).string(),
                                           shared::errno_description(loaded.read_error())));
    }
    std::map<std::string_view, PushedRows> pushed;
    std::array<std::size_t, syncable_stores.size()> fresh{};
    shared::Json merged = shared::Json::object();
    bool set_aside = loaded.file_state() == FileState::unrecognised;
    for (std::size_t i = 0; i < syncable_stores.size(); ++i) {
        const auto [name, key_name] = syncable_stores[i];
        const shared::Json* incoming = member_of(stores, name);
        if (incoming == nullptr || !incoming->is_array()) continue;
        Store& store = loaded.find_or_add(name);
        if (!store.is_object) {
            // A store the extension syncs holds something other than rows (an array, null):
            // it reads as empty, so the pushed rows start it afresh, and the file as it was is
            // kept beside it first, as any file that is not a store document is.
            store = Store{.name = store.name};
            set_aside = true;
        }
        PushedRows& rows = pushed[name];
        for (const auto& row : *incoming) {
            const shared::Json* key = member_of(row, key_name);
            if (key == nullptr || !key->is_string()) continue;
            const auto& key_text = key->get_ref<const std::string&>();
            auto text = shared::dump_compact(row);
            if (!text) return std::unexpected(text.error());
            if (!rows.contains(key_text) && find_row(store, key_text) == nullptr) ++fresh[i];
            rows.insert_or_assign(key_text, make_row(loaded, key_text, *text));
        }
        merged[std::string(name)] = fresh[i];
    }

    const auto image = build_image(loaded, pushed);
    if (!loaded.intact()) return std::unexpected(std::string(changed_while_read));
    const auto old_file = set_aside ? OldFile::set_aside : OldFile::replace;
    if (auto saved = save_store_file(dir, image, old_file); !saved) return std::unexpected(saved.error());
    return fmt::format(R"({{"counts":{},"merged":{}}})", counts_text(loaded, fresh), shared::dump_compact(merged).value_or("{}"));
}

}  // namespace brain_store
