#include "media_organize/undo.hpp"

#include "media_organize/apply.hpp"
#include "media_organize/file_transfer.hpp"
#include "media_organize/job_files.hpp"
#include "media_organize/path_text.hpp"
#include "shared/json.hpp"
#include "shared/private_file.hpp"

#include "shared/files.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace media_organize {

using shared::Json;

std::expected<Json, std::string> media_undo() {
    const auto log_path = temp_file(undo_log_name);
    if (!log_path) return std::unexpected(fmt::format("nothing to undo: {}", log_path.error()));
    const auto text = shared::read_file_nofollow(*log_path);
    // A log planted by someone else is refused, and the refusal is said.
    if (!text && text.error() != shared::errno_description(ENOENT)) return std::unexpected(fmt::format("nothing to undo: {}", text.error()));
    if (!text) return std::unexpected(std::string("nothing to undo"));
    const auto log = shared::parse_json(*text);
    if (!log || !log->is_array()) return std::unexpected(std::string("nothing to undo"));

    std::size_t undone = 0, failed = 0, trashed_skipped = 0;
    for (auto entry = log->rbegin(); entry != log->rend(); ++entry) {
        if (!entry->is_object()) continue;
        const std::string action = op_text(*entry, "action");
        const std::string from = op_text(*entry, "from"), to = op_text(*entry, "to");
        if (action == "trash") {
            ++trashed_skipped;
        } else if (action == "move") {
            ++(!has_nul_byte(from) && !has_nul_byte(to) && move_file(to, from) ? undone : failed);
        } else if (action == "copy") {
            ++(!has_nul_byte(to) && ::unlink(to.c_str()) == 0 ? undone : failed);
        }
    }
    remove_file_quietly(undo_log_name);
    return Json{{"undone", undone}, {"failed", failed}, {"trashedSkipped", trashed_skipped}};
}

}  // namespace media_organize
