#pragma once

#include "shared/json/json.hpp"

#include <expected>
#include <string>

namespace media_organize {

/// "mediaUndo": replays the last run's undo log backwards (moves go back, copies are deleted,
/// trashed files stay in the Trash), deletes the log and answers {"undone", "failed",
/// "trashedSkipped"}. A move back never replaces a file that has appeared at its old place
/// meanwhile: that entry fails. Error: "nothing to undo".
[[nodiscard]] std::expected<shared::Json, std::string> media_undo();

}  // namespace media_organize
