// Memories as the tool server reads them: an `archive` row joined with its `archive_content`
// row by key. The reader answers from the index when it can; otherwise the stores are loaded
// and joined here.
#include "brain_store/memories.hpp"

#include "brain_store/fast_path/reader.hpp"
#include "brain_store/reply_text.hpp"
#include "brain_store/row_text.hpp"

namespace brain_store {
namespace {

std::vector<KeyedValue> values_of(const Store* store, std::optional<std::string_view> only) {
    std::vector<KeyedValue> out;
    if (store == nullptr || !store->is_object) return out;
    if (only) {
        if (const Row* row = find_row(*store, *only)) out.push_back(KeyedValue{row->key, row->value()});
        return out;
    }
    out.reserve(store->rows.size());
    for (const Row& row : store->rows) out.push_back(KeyedValue{row.key, row.value()});
    return out;
}

/// The memories of loaded stores that `choose` picks, in its order.
std::vector<MemoryRows> chosen_memories_of(const LoadedStores& loaded, MemoryParts parts, const MemoryChoice& choose) {
    const auto all = memories_of(loaded, parts);
    std::deque<std::string> kept;  // unescaped times, which the choice may keep views of
    const auto chosen = choose([&](const std::function<void(const MemoryTime&)>& each) {
        for (const auto& memory : all) each(MemoryTime{memory.id, saved_time(memory.item, kept)});
    });
    std::vector<MemoryRows> out;
    out.reserve(chosen.size());
    for (const std::string_view id : chosen) {
        const auto it = std::ranges::lower_bound(all, id, {}, &MemoryRows::id);
        if (it != all.end() && it->id == id) out.push_back(*it);
    }
    return out;
}

}  // namespace

std::vector<MemoryRows> join_memories(std::span<const KeyedValue> items, std::span<const KeyedValue> contents) {
    std::vector<MemoryRows> out;
    out.reserve(items.size());
    auto content = contents.begin();
    for (const auto& item : items) {
        while (content != contents.end() && content->key < item.key) ++content;
        const bool paired = content != contents.end() && content->key == item.key;
        out.push_back(MemoryRows{item.key, item.value, paired ? content->value : std::string_view()});
    }
    return out;
}

std::vector<MemoryRows> memories_of(const LoadedStores& loaded, MemoryParts parts, std::optional<std::string_view> only) {
    const auto items = values_of(loaded.find("archive"), only);
    const auto contents =
        parts == MemoryParts::items_and_content ? values_of(loaded.find("archive_content"), only) : std::vector<KeyedValue>();
    return join_memories(items, contents);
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

WithIndexJob<void> read_memories(MemoryParts parts, const MemoryUse& use, std::optional<std::string_view> only) {
    StoreReader reader(data_dir());
    if (auto done = reader.memories_by_index(parts, only, use)) return {std::move(*done)};
    const auto loaded = reader.scan();
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    use(memories_of(*loaded, parts, only));
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    return {{}, reader.take_index_job()};
}

WithIndexJob<void> read_chosen_memories(MemoryParts parts, const MemoryChoice& choose, const MemoryUse& use) {
    StoreReader reader(data_dir());
    if (auto done = reader.chosen_memories_by_index(parts, choose, use)) return {std::move(*done)};
    const auto loaded = reader.scan();
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    use(chosen_memories_of(*loaded, parts, choose));
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    return {{}, reader.take_index_job()};
}

}  // namespace brain_store
