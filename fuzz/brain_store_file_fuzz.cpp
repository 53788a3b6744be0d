// Loading the brain store file: arbitrary bytes as canonical.json, then the reads the bridge
// offers and one push. The store reader must accept only documents the strict JSON reader
// accepts and count the rows that document holds; every answer is JSON; a push keeps every
// row that was there; and a file that is not a store is set aside byte for byte, never lost.
// The scanner also reads each input from a buffer of exactly its size, so that a read past
// the end is caught.

#include "brain_store/brain_store.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/location.hpp"
#include "brain_store/scanner.hpp"
#include "brain_store/syncable.hpp"
#include "support/fixture.hpp"

#include <fmt/format.h>

#include <deque>
#include <set>

namespace {

namespace fs = std::filesystem;
using shared::Json;

Json answer(std::string_view operation, const std::expected<std::string, std::string>& text) {
    if (!text) fuzz_support::fail(fmt::format("{} failed on a loaded store: {}", operation, text.error()));
    auto parsed = shared::parse_json(*text);
    if (!parsed) fuzz_support::fail(fmt::format("{} answered text that is not JSON: {}", operation, parsed.error()));
    return std::move(*parsed);
}

std::set<std::string> keys_of(std::string_view store) {
    const Json reply = answer("keys", brain_store::keys(Json{{"store", store}}));
    return {reply["keys"].begin(), reply["keys"].end()};
}

/// The store reader against the strict reader, for a file it accepted.
void check_against_strict_reader(std::string_view bytes, const brain_store::LoadedStores& loaded) {
    const auto document = shared::parse_json(bytes);
    if (!document) fuzz_support::fail(fmt::format("the store reader accepted text the JSON reader refuses: {}", document.error()));
    const Json* stores = document->is_object() && document->contains("stores") ? &(*document)["stores"] : nullptr;
    for (const auto& [name, key_field] : brain_store::syncable_stores) {
        const std::size_t expected = stores != nullptr && stores->is_object() && stores->contains(name) && (*stores)[name].is_object()
                                         ? (*stores)[name].size()
                                         : 0;
        if (loaded.row_count(name) != expected) {
            fuzz_support::fail(fmt::format("store {}: {} rows loaded, the document holds {}", name, loaded.row_count(name), expected));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& fixture = fuzz_support::Fixture::get();
    fixture.reset_home();
    const fs::path dir = brain_store::data_dir();
    const fuzz_support::ExactBytes input(data, size);
    const std::string_view bytes = input.view();
    fuzz_support::write_file(dir / brain_store::store_file_name, bytes);

    // The scanner over the input where it ends exactly at its buffer's end: inside a mapped
    // file's last page a read past the end would go unnoticed.
    std::deque<std::string> names;
    const bool scanned = brain_store::scan_store_file(bytes, names).has_value();

    const auto loaded = brain_store::LoadedStores::load(dir);
    const auto state = loaded.file_state();
    if (state == brain_store::FileState::valid) {
        if (!scanned) fuzz_support::fail("the store file loaded, but its bytes alone do not scan");
        check_against_strict_reader(bytes, loaded);
    }

    (void)answer("status", brain_store::status(Json::object()));
    std::vector<std::set<std::string>> before;
    for (const auto& store : brain_store::syncable_stores) before.push_back(keys_of(store.name));
    const std::set<std::string>& events = before.front();
    if (!events.empty()) {
        const Json pulled = answer("pull", brain_store::pull(Json{{"store", "events"}, {"keys", Json(events)}}));
        if (pulled["rows"].size() != events.size()) fuzz_support::fail("pull did not return every row asked for");
    }

    (void)answer("push", brain_store::push(Json{{"stores", {{"events", {{{"id", "pushed by the fuzzer"}}}}}}}));
    for (std::size_t n = 0; n < brain_store::syncable_stores.size(); ++n) {
        std::set<std::string> after = keys_of(brain_store::syncable_stores[n].name);
        if (state == brain_store::FileState::valid && !std::ranges::includes(after, before[n])) {
            fuzz_support::fail(fmt::format("a push lost rows of store {}", brain_store::syncable_stores[n].name));
        }
    }
    if (!keys_of("events").contains("pushed by the fuzzer")) fuzz_support::fail("the pushed row is missing");

    if (state == brain_store::FileState::unrecognised) {
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(dir)) {
            kept = kept || (entry.path().filename().string().starts_with("canonical.unreadable-") && fuzz_support::file_bytes(entry.path()) == bytes);
        }
        if (!kept) fuzz_support::fail("a store file that could not be read was not set aside byte for byte");
    }
    fixture.check_sentinel();
    return 0;
}
