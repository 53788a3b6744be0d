#pragma once

#include "shared/json.hpp"

#include <expected>
#include <string>

namespace media_organize {

/// "pickFolder": shows the system's folder chooser with `args.title` (a text) or "Choose a
/// folder" as its prompt. Answers {canceled: false, path} for a chosen folder and
/// {canceled: true} when the user cancelled; fails only when the chooser cannot be started.
[[nodiscard]] std::expected<shared::Json, std::string> pick_folder(const shared::Json& args);

}  // namespace media_organize
