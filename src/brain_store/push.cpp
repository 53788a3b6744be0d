// The only writer of the store: merge pushed rows by key under the write lock, then replace
// the file, copying every untouched row's bytes as they are, and index the new file.
#include "brain_store/brain_store.hpp"
#include "brain_store/fast_path/reader.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/memories.hpp"
#include "brain_store/reply_text.hpp"
#include "brain_store/store_file.hpp"
#include "brain_store/write_lock.hpp"
#include "shared/files.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>

namespace brain_store {
namespace {

/// Pushed rows of one store by key: the last one pushed under a key wins.
using PushedRows = std::map<std::string, Row, std::less<>>;

/// The new file's bytes and where each store and row lies in them.
struct NewFile {
    FileImage image;
    std::vector<PlacedStore> placed;
};

/// The rows of a store after the push, in key order: pushed rows replace stored ones.
void append_merged_rows(NewFile& out, PlacedStore& placed, const Store& store, const PushedRows* pushed) {
    bool first = true;
    const auto emit = [&](const Row& row) {
        const std::uint64_t at = out.image.size() + (first ? 0 : 1);
        out.image.append_member(row.member, first);
        first = false;
        placed.rows.push_back({row, at});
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

NewFile build_new_file(const LoadedStores& loaded, const std::map<std::string_view, PushedRows>& pushed) {
    NewFile out{FileImage(loaded.file_bytes()), {}};
    FileImage& image = out.image;
    image.append(R"({"format":"orvane-canonical-brain","schema":1,"stores":{)");
    bool first = true;
    for (const Store& store : loaded.stores()) {
        if (!first) image.append(",");
        first = false;
        image.append_owned(json_string(store.name) + ':');
        PlacedStore& placed =
            out.placed.emplace_back(PlacedStore{.name = store.name, .is_object = store.is_object, .value_offset = image.size()});
        if (!store.is_object) {
            image.append(store.value);
        } else {
            image.append("{");
            const auto it = pushed.find(store.name);
            placed.rows.reserve(store.rows.size() + (it == pushed.end() ? 0 : it->second.size()));
            append_merged_rows(out, placed, store, it == pushed.end() ? nullptr : &it->second);
            image.append("}");
        }
        placed.value_length = image.size() - placed.value_offset;
    }
    image.append("}}");
    return out;
}

/// What a merge found: per syncable store, the keys pushed that it did not hold (in
/// syncable-store order, and by name for the stores pushed), and whether the file must be kept
/// aside before it is replaced.
struct Merged {
    std::array<std::size_t, syncable_stores.size()> fresh{};
    shared::Json fresh_by_store = shared::Json::object();
    bool set_aside = false;
};

/// Merges the pushed rows into `loaded` by key, the last one pushed under a key winning, into
/// `pushed` (whose rows `loaded` keeps).
std::expected<Merged, std::string> merge_rows(LoadedStores& loaded, std::span<const StoreRows> stores,
                                              std::map<std::string_view, PushedRows>& pushed) {
    Merged out;
    out.set_aside = loaded.file_state() == FileState::unrecognised;
    for (std::size_t i = 0; i < syncable_stores.size(); ++i) {
        const auto [name, key_name] = syncable_stores[i];
        const auto incoming = std::ranges::find(stores, name, &StoreRows::store);
        if (incoming == stores.end()) continue;
        Store& store = loaded.find_or_add(name);
        if (!store.is_object) {
            // A store the extension syncs holds something other than rows (an array, null):
            // it reads as empty, so the pushed rows start it afresh, and the file as it was is
            // kept beside it first, as any file that is not a store document is.
            store = Store{.name = store.name};
            out.set_aside = true;
        }
        PushedRows& rows = pushed[name];
        for (const auto& row : incoming->rows) {
            const shared::Json* key = shared::member(row, key_name);
            if (key == nullptr || !key->is_string()) continue;
            const auto& key_text = key->get_ref<const std::string&>();
            auto text = shared::dump_compact(row);
            if (!text) return std::unexpected(text.error());
            if (!rows.contains(key_text) && find_row(store, key_text) == nullptr) ++out.fresh[i];
            rows.insert_or_assign(key_text, make_row(loaded, key_text, *text));
        }
        out.fresh_by_store[std::string(name)] = out.fresh[i];
    }
    return out;
}

/// What a push keeps until the file it saved is indexed: the old file's bytes and the pushed
/// rows (the new file's image points into both), the image, the new file, and the write lock,
/// held until the index is in place so that the next writer can go by it. Kept in one place
/// on the heap, so nothing that views into it moves.
struct SavedPush {
    LoadedStores loaded;
    std::map<std::string_view, PushedRows> pushed;
    std::optional<NewFile> next;
    shared::UniqueFd saved;
    WriteLock lock;
};

/// A push's question, asked once the stores are loaded under the lock: a memory it names makes
/// the push unneeded, and nothing is saved.
struct Unless {
    const ExistingMemory& existing;
    std::optional<std::string> found;
};

/// A push once the write lock is held: load the stores, ask `unless`, merge, save, answer. The
/// saved file's index is left to the job it returns, which keeps the lock until then.
WithIndexJob<JsonText> merge_save_and_index(const std::filesystem::path& dir, std::span<const StoreRows> stores, WriteLock lock,
                                            Unless* unless = nullptr) {
    auto push = std::make_unique<SavedPush>(SavedPush{.loaded = load_for_writer(dir), .lock = std::move(lock)});
    LoadedStores& loaded = push->loaded;
    if (loaded.file_state() == FileState::unreadable) {
        return {std::unexpected(fmt::format("cannot read {}: {}; nothing was saved", (dir / store_file_name).string(),
                                            shared::errno_description(loaded.read_error())))};
    }
    if (unless != nullptr) {
        unless->found = unless->existing(memories_of(loaded, MemoryParts::items_and_content));
        if (!loaded.intact()) return {std::unexpected(std::string(changed_while_read))};
        if (unless->found) return {JsonText()};
    }
    const auto merged = merge_rows(loaded, stores, push->pushed);
    if (!merged) return {std::unexpected(merged.error())};

    const NewFile& next = push->next.emplace(build_new_file(loaded, push->pushed));
    if (!loaded.intact()) return {std::unexpected(std::string(changed_while_read))};
    auto saved = save_store_file(dir, next.image, merged->set_aside ? OldFile::set_aside : OldFile::replace);
    if (!saved) return {std::unexpected(saved.error())};
    push->saved = std::move(*saved);
    auto reply = fmt::format(R"({{"counts":{},"merged":{}}})", counts_text(loaded, merged->fresh),
                             shared::dump_compact(merged->fresh_by_store).value_or("{}"));
    // The rows are safe on disk: the caller need not wait for the index, which waits for the
    // volume's clock and reads the file back.
    return {std::move(reply),
            IndexJob([dir, push = std::move(push)] { index_saved_file(dir, push->saved, push->next->image, push->next->placed); })};
}

}  // namespace

WithIndexJob<JsonText> push(std::span<const StoreRows> stores) {
    const auto dir = data_dir();
    auto lock = take_write_lock(dir);
    if (!lock) return {std::unexpected(lock.error())};
    return merge_save_and_index(dir, stores, std::move(*lock));
}

WithIndexJob<JsonText> merge_and_save(const std::filesystem::path& dir, std::span<const StoreRows> stores) {
    return merge_save_and_index(dir, stores, WriteLock());
}

WithIndexJob<PushOrExisting> push_unless(std::span<const StoreRows> stores, const ExistingMemory& existing) {
    const auto dir = data_dir();
    auto lock = take_write_lock(dir);
    if (!lock) return {std::unexpected(lock.error())};
    Unless unless{existing, std::nullopt};
    auto [pushed, index_job] = merge_save_and_index(dir, stores, std::move(*lock), &unless);
    if (!pushed) return {std::unexpected(pushed.error())};
    if (unless.found) return {PushOrExisting{std::nullopt, std::move(unless.found)}};
    return {PushOrExisting{std::move(*pushed), std::nullopt}, std::move(index_job)};
}

}  // namespace brain_store
