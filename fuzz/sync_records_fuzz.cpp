// The sync API's record reading: a sync request body, the stored list, and responses.json as
// the server loads it at start-up. Whatever is read must write back to a text that reads as
// the same records, and a stored file that cannot be read is set aside byte for byte, never
// lost. The first byte picks the reader; the rest is the text.

#include "sync_server/response_reader.hpp"
#include "sync_server/response_store.hpp"
#include "support/fixture.hpp"

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using sync_server::Response;

/// Writing `records` and reading the text back must give a text that writes the same way.
void check_round_trip(const std::vector<Response>& records) {
    const auto text = sync_server::serialize_responses(records);
    if (!text) fuzz_support::fail(fmt::format("records that were read cannot be written: {}", text.error()));
    const auto again = sync_server::read_response_list(*text);
    if (!again) fuzz_support::fail(fmt::format("written records do not read back: {}", again.error().description));
    if (again->size() != records.size()) fuzz_support::fail("written records read back as another number of records");
    const auto text_again = sync_server::serialize_responses(*again);
    if (!text_again || *text_again != *text) fuzz_support::fail("written records read back as other records");
}

/// responses.json at start-up: loaded as it reads, or set aside whole when it does not.
void check_start_up_load(std::string_view bytes) {
    const fs::path folder = fuzz_support::Fixture::get().root() / "sync-data";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    const fs::path file = sync_server::responses_path_in(folder);
    fuzz_support::write_file(file, bytes);

    const auto loaded = sync_server::load_persisted_responses(file);
    const auto direct = sync_server::read_response_list(bytes);
    if (direct) {
        if (loaded.size() != direct->size()) fuzz_support::fail("start-up loaded another number of records than the file holds");
        return;
    }
    if (!loaded.empty()) fuzz_support::fail("start-up loaded records from a file that does not read");
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path() == file) fuzz_support::fail("an unreadable responses.json was left where the next save replaces it");
        if (fuzz_support::file_bytes(entry.path()) == bytes) ++kept;
    }
    if (kept != 1) fuzz_support::fail("an unreadable responses.json was not set aside byte for byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            if (const auto records = sync_server::read_sync_request(text)) check_round_trip(*records);
            break;
        case 1:
            if (const auto records = sync_server::read_response_list(text)) check_round_trip(*records);
            break;
        default: check_start_up_load(text); break;
    }
    return 0;
}
