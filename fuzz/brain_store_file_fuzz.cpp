// Loading the brain store file: arbitrary bytes as canonical.json, then the reads the bridge
// offers and one push. The store reader must accept only documents the strict JSON reader
// accepts and count the rows that document holds; every answer is JSON; a push keeps every
// row that was there; and a file that is not a store is set aside byte for byte, never lost.
// The scanner also reads each input from a buffer of exactly its size, so that a read past
// the end is caught.
//
// The same bytes are also an index file (canonical.index): parsed as they are, and, when they
// parse, sealed for the store file beside them (its identity, a reference time after it, and
// checksums), so that the reads and the push that trust an index meet arbitrary spans. Those
// answer JSON whatever the spans say, and the push still keeps every row of the store file.

#include "brain_store/brain_store.hpp"
#include "brain_store/fast_path/file_bytes.hpp"
#include "brain_store/fast_path/index_format.hpp"
#include "brain_store/fast_path/reader.hpp"
#include "brain_store/fast_path/scanner.hpp"
#include "brain_store/fast_path/store_index.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/store_file.hpp"
#include "support/fixture.hpp"

#include <fmt/format.h>

#include <deque>
#include <set>

namespace {

namespace fs = std::filesystem;
using shared::Json;

Json answer(std::string_view operation, brain_store::WithIndexJob<std::string> outcome) {
    const auto& text = outcome.result;
    if (!text) fuzz_support::fail(fmt::format("{} failed on a loaded store: {}", operation, text.error()));
    auto parsed = shared::parse_json(*text);
    if (!parsed) fuzz_support::fail(fmt::format("{} answered text that is not JSON: {}", operation, parsed.error()));
    // As the bridge does once its reply is sent: a read's scan leaves the index then.
    outcome.index_job.run();
    return std::move(*parsed);
}

std::set<std::string> keys_of(std::string_view store) {
    const Json reply = answer("keys", brain_store::keys(store));
    return {reply["keys"].begin(), reply["keys"].end()};
}

/// Each syncable store's rows (key and value text) as a scan of the file finds them.
std::vector<std::set<std::pair<std::string, std::string>>> scanned_rows(const fs::path& dir) {
    const auto loaded = brain_store::load_by_scan(dir);
    std::vector<std::set<std::pair<std::string, std::string>>> out;
    for (const auto& syncable : brain_store::syncable_stores) {
        auto& rows = out.emplace_back();
        if (const auto* store = loaded.find(syncable.name); store != nullptr && store->is_object) {
            for (const auto& row : store->rows) rows.emplace(row.key, row.value());
        }
    }
    return out;
}

brain_store::WithIndexJob<std::string> push_one_event() {
    const Json row = {{"id", "pushed by the fuzzer"}};
    const brain_store::StoreRows rows{"events", std::span(&row, 1)};
    return brain_store::push(std::span(&rows, 1));
}

/// The store reader against the strict reader, for a file it accepted.
void check_against_strict_reader(std::string_view bytes, const brain_store::LoadedStores& loaded) {
    const auto document = shared::parse_json(bytes);
    if (!document) fuzz_support::fail(fmt::format("the store reader accepted text the JSON reader refuses: {}", document.error()));
    const Json* stores = document->is_object() && document->contains("stores") ? &(*document)["stores"] : nullptr;
    for (const auto& [name, key_field] : brain_store::syncable_stores) {
        const std::size_t expected =
            stores != nullptr && stores->is_object() && stores->contains(name) && (*stores)[name].is_object() ? (*stores)[name].size() : 0;
        if (loaded.row_count(name) != expected) {
            fuzz_support::fail(fmt::format("store {}: {} rows loaded, the document holds {}", name, loaded.row_count(name), expected));
        }
    }
}

/// The input as an index: parsed as it is, with its checksums left unchecked so the parser
/// meets every byte; an index that parses, resealed for `store_file` (nothing otherwise).
std::optional<std::string> as_index(std::string_view bytes, const brain_store::FileIdentity& store_file) {
    using brain_store::Checksums;
    const auto header = brain_store::parse_index_header(bytes, bytes.size(), Checksums::skip);
    if (!header) return std::nullopt;
    std::vector<brain_store::IndexSourceStore> stores;
    bool whole = true;
    for (const auto& store : header->stores) {
        auto& source = stores.emplace_back(brain_store::IndexSourceStore{
            store.name, store.is_object, store.value_offset, store.value_length, {}, store.value_checksum, store.timed});
        if (!store.is_object) continue;
        auto rows = brain_store::parse_index_section(bytes.substr(store.section_offset, store.section_length), store, Checksums::skip);
        if (!rows) {
            whole = false;
            continue;
        }
        for (const auto& row : *rows) {
            if (row.offset + row.length > header->file.size) fuzz_support::fail("the index parser accepted a row past the file's end");
        }
        source.rows = std::move(*rows);
    }
    if (!whole) return std::nullopt;
    // Sealed again, the index must parse to the same description.
    const std::string sealed = brain_store::encode_index(header->file, header->reference, stores);
    const auto again = brain_store::parse_index_header(sealed, sealed.size());
    if (!again || again->stores.size() != header->stores.size()) fuzz_support::fail("a parsed index, written again, does not parse");
    brain_store::FileTime reference = std::max(store_file.changed, store_file.modified);
    reference.seconds += 1;
    return brain_store::encode_index(store_file, reference, stores);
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

    const auto loaded = brain_store::load_by_scan(dir);
    const auto state = loaded.file_state();
    if (state == brain_store::FileState::valid) {
        if (!scanned) fuzz_support::fail("the store file loaded, but its bytes alone do not scan");
        check_against_strict_reader(bytes, loaded);
    }

    (void)answer("status", brain_store::status());
    std::vector<std::set<std::string>> before;
    for (const auto& store : brain_store::syncable_stores) before.push_back(keys_of(store.name));
    const std::set<std::string>& events = before.front();
    if (!events.empty()) {
        const std::vector<std::string_view> wanted(events.begin(), events.end());
        const Json pulled = answer("pull", brain_store::pull("events", wanted));
        if (pulled["rows"].size() != events.size()) fuzz_support::fail("pull did not return every row asked for");
    }

    (void)answer("push", push_one_event());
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
            kept = kept || (entry.path().filename().string().starts_with("canonical.unreadable-") &&
                            fuzz_support::file_bytes(entry.path()) == bytes);
        }
        if (!kept) fuzz_support::fail("a store file that could not be read was not set aside byte for byte");
    }

    // The input as the index of the store file the push just wrote.
    const auto store_file = brain_store::open_regular_file(dir / brain_store::store_file_name);
    if (const auto index = as_index(bytes, store_file.identity)) {
        const auto rows_before = scanned_rows(dir);
        fuzz_support::write_file(dir / brain_store::index_file_name, *index);
        (void)answer("status", brain_store::status());
        for (const auto& store : brain_store::syncable_stores) {
            const auto keys = keys_of(store.name);
            const std::vector<std::string_view> wanted(keys.begin(), keys.end());
            (void)answer("pull", brain_store::pull(store.name, wanted));
        }
        (void)answer("push", push_one_event());
        // An index whose checksums are right is taken at its word: one forged to hide a row
        // inside another's span can make the pushed row a second member of that name, and the
        // file no longer a store. Its bytes are kept all the same (the next push sets it aside).
        if (brain_store::load_by_scan(dir).file_state() != brain_store::FileState::valid) {
            fixture.check_sentinel();
            return 0;
        }
        const auto rows_after = scanned_rows(dir);
        for (std::size_t n = 0; n < rows_after.size(); ++n) {
            if (!std::ranges::includes(rows_after[n], rows_before[n])) {
                fuzz_support::fail(
                    fmt::format("a push that went by an index lost or changed rows of store {}", brain_store::syncable_stores[n].name));
            }
        }
    }
    fixture.check_sentinel();
    return 0;
}
