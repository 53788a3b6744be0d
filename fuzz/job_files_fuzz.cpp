// The files through which long runs report to later bridge processes — the media scan's and
// plan's job and result files, the undo log, and the model pull's job file — read from
// arbitrary bytes. Every reading answers what the bridge can send (JSON that writes out), the
// pull job's status is one of its four states, and an undo replays only what its log names.
// The first byte picks the file; the rest is its content, where "$HOME" stands for the
// fixture home's path.

#include "media_organize/apply.hpp"
#include "media_organize/inventory.hpp"
#include "media_organize/job_files.hpp"
#include "media_organize/undo.hpp"
#include "native_host/ollama_pull.hpp"
#include "platform/paths.hpp"
#include "shared/private_file.hpp"
#include "support/fixture.hpp"

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using shared::Json;

void check_sendable(std::string_view what, const Json& value) {
    if (const auto text = shared::dump_compact(value); !text) fuzz_support::fail(fmt::format("{} cannot be sent: {}", what, text.error()));
}

void check_sendable(std::string_view what, const std::expected<Json, std::string>& value) {
    if (value)
        check_sendable(what, *value);
    else if (value.error().empty())
        fuzz_support::fail(fmt::format("{} failed without saying why", what));
}

std::string text_member(const Json& entry, const char* key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

/// An undo log replays moves and deletions of the paths it names, which by design may be any
/// of the user's files; only logs whose paths stay inside the fixture home are replayed.
bool undo_log_stays_home(std::string_view text) {
    const auto log = shared::parse_json(text);
    if (!log || !log->is_array()) return true;
    for (const Json& entry : *log) {
        for (const char* key : {"from", "to"}) {
            const std::string path = text_member(entry, key);
            if (path.empty() || path.find('\0') != std::string::npos) continue;
            if (!fuzz_support::Fixture::get().resolves_inside_home(fs::absolute(path))) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const auto& fixture = fuzz_support::Fixture::get();
    const std::string content = fixture.with_home({reinterpret_cast<const char*>(data + 1), size - 1});
    constexpr std::array<std::string_view, 6> names{media_organize::inventory_job_name, media_organize::inventory_result_name,
                                                    media_organize::apply_job_name,     media_organize::apply_result_name,
                                                    media_organize::undo_log_name,      "orvane-ollama-pull.json"};
    const std::size_t which = data[0] % names.size();
    if (names[which] == media_organize::undo_log_name && !undo_log_stays_home(content)) return -1;

    fixture.reset_home();
    const fs::path file = platform::temp_dir().value() / names[which];
    fuzz_support::write_file(file, content);

    switch (which) {
        case 0: check_sendable("mediaInventoryJob", media_organize::media_inventory_job()); break;
        case 1: check_sendable("mediaInventoryResult", media_organize::media_inventory_result()); break;
        case 2: check_sendable("mediaApplyJob", media_organize::media_apply_job()); break;
        case 3: check_sendable("mediaApplyResult", media_organize::media_apply_result()); break;
        case 4: check_sendable("mediaUndo", media_organize::media_undo()); break;
        default: {
            const Json job = native_host::ollama_job();
            check_sendable("ollamaJob", job);
            const auto it = job.find("status");
            const std::string status = it != job.end() && it->is_string() ? it->get<std::string>() : "";
            if (status != "idle" && status != "running" && status != "done" && status != "error") {
                fuzz_support::fail(fmt::format("ollamaJob status '{}'", status));
            }
        }
    }
    fixture.check_sentinel();
    return 0;
}
