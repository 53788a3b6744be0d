// status, keys and pull: readers that take no lock. The reader answers from the index when it
// describes the store file exactly, reading only the rows asked for; otherwise the stores are
// loaded by a scan of the file (which leaves an index for the next read) and answered here.
#include "brain_store/brain_store.hpp"
#include "brain_store/fast_path/reader.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/reply_text.hpp"
#include "brain_store/store_file.hpp"
#include "shared/diagnostics.hpp"

#include <fmt/format.h>

namespace brain_store {

void IndexJob::run() noexcept {
    auto work = std::move(work_);
    if (!work) return;
    try {
        work();
    } catch (const std::exception& ex) {
        shared::diagnostic("writing the brain store's index failed: {}", ex.what());
    }
}

std::expected<void, std::string> check_syncable(std::string_view store) {
    if (!key_field(store)) return std::unexpected(fmt::format("store not syncable: {}", store));
    return {};
}

WithIndexJob<JsonText> status() {
    StoreReader reader(data_dir());
    std::array<std::size_t, syncable_stores.size()> counts{};
    if (const auto indexed = reader.counts_by_index()) {
        counts = *indexed;
    } else {
        const auto loaded = reader.scan();
        for (std::size_t i = 0; i < syncable_stores.size(); ++i) counts[i] = loaded->row_count(syncable_stores[i].name);
    }
    return {fmt::format(R"({{"counts":{},"schema":1}})", counts_text(counts)), reader.take_index_job()};
}

WithIndexJob<JsonText> keys(std::string_view name) {
    if (auto syncable = check_syncable(name); !syncable) return {std::unexpected(syncable.error())};
    StoreReader reader(data_dir());
    if (auto reply = reader.keys_by_index(name)) return {std::move(*reply)};
    const auto loaded = reader.scan();
    const Store* store = loaded->find(name);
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
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    return {list_reply(std::move(out), name), reader.take_index_job()};
}

WithIndexJob<JsonText> pull(std::string_view name, std::span<const std::string_view> wanted) {
    if (auto syncable = check_syncable(name); !syncable) return {std::unexpected(syncable.error())};
    StoreReader reader(data_dir());
    if (auto reply = reader.pull_by_index(name, wanted)) return {std::move(*reply)};
    const auto loaded = reader.scan();
    const Store* store = loaded->find(name);
    std::string out = R"({"rows":[)";
    if (store != nullptr && store->is_object) {
        bool first = true;
        for (const std::string_view key : wanted) {
            const Row* row = find_row(*store, key);
            if (row == nullptr) continue;
            if (auto added = append_row(out, first, row->value()); !added) return {std::unexpected(added.error()), reader.take_index_job()};
        }
    }
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    return {list_reply(std::move(out), name), reader.take_index_job()};
}

}  // namespace brain_store
