#include "media_organize/undo.hpp"

#include "media_organize/apply.hpp"
#include "media_organize/file_transfer.hpp"
#include "media_organize/job_files.hpp"
#include "media_organize/path_text.hpp"
#include "media_organize/undo_journal.hpp"
#include "shared/files.hpp"
#include "shared/json/json.hpp"
#include "shared/private_file.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace media_organize {
namespace {

using shared::Json;

enum class Outcome { undone, failed, not_done };

/// The member `key` of a log entry when it is a text, else the empty text.
std::string entry_text(const Json& entry, const char* key) {
    const std::string* text = shared::text_member(entry, key);
    return text != nullptr ? *text : std::string();
}

/// Reverts one move or copy entry. The file at "to" must be the very one the apply left there
/// (its recorded identity), so a file the user put there afterwards, or changed since, is left
/// alone. An entry still pending was written just before its operation when the run was
/// killed: if the operation never happened there is nothing to revert and nothing failed.
Outcome revert(const Json& entry, const std::string& action) {
    const std::string from = entry_text(entry, "from"), to = entry_text(entry, "to");
    const auto pending_it = entry.find("pending");
    const bool pending = pending_it != entry.end() && *pending_it == true;
    const Outcome missed = pending ? Outcome::not_done : Outcome::failed;
    if (has_nul_byte(from) || has_nul_byte(to)) return missed;
    const auto file_it = entry.find("file");
    const auto recorded = file_it != entry.end() ? identity_from_json(*file_it) : std::nullopt;
    if (recorded) {
        if (identity_at(to) != recorded) return missed;
    } else if (pending || action == "copy") {
        // Nothing shows which file the copy made (a log of an older version): deleting
        // whatever is there now could delete the user's file.
        return missed;
    }
    if (action == "move") return move_file(to, from) ? Outcome::undone : Outcome::failed;
    return ::unlink(to.c_str()) == 0 ? Outcome::undone : Outcome::failed;
}

}  // namespace

std::expected<Json, std::string> media_undo() {
    const auto log_path = temp_file(undo_log_name);
    if (!log_path) return std::unexpected(fmt::format("nothing to undo: {}", log_path.error()));
    const auto text = shared::read_file_nofollow(*log_path);
    // A log planted by someone else is refused, and the refusal is said.
    if (!text && text.error() != shared::errno_description(ENOENT))
        return std::unexpected(fmt::format("nothing to undo: {}", text.error()));
    if (!text) return std::unexpected(std::string("nothing to undo"));
    const auto log = read_undo_entries(*text);
    if (!log) return std::unexpected(std::string("nothing to undo"));

    std::size_t undone = 0, failed = 0, trashed_skipped = 0;
    for (auto entry = log->rbegin(); entry != log->rend(); ++entry) {
        if (!entry->is_object()) continue;
        const std::string action = entry_text(*entry, "action");
        if (action == "trash") {
            ++trashed_skipped;
        } else if (action == "move" || action == "copy") {
            switch (revert(*entry, action)) {
                case Outcome::undone: ++undone; break;
                case Outcome::failed: ++failed; break;
                case Outcome::not_done: break;
            }
        }
    }
    remove_file_quietly(undo_log_name);
    return Json{{"undone", undone}, {"failed", failed}, {"trashedSkipped", trashed_skipped}};
}

}  // namespace media_organize
