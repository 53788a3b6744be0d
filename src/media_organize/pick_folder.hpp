#pragma once

#include "shared/json/json.hpp"

#include <expected>
#include <optional>
#include <string_view>
#include <string>

namespace media_organize {

/// "pickFolder": shows the system's folder chooser with `title` or "Choose a folder" as its
/// prompt. Answers {canceled: false, path} for a chosen folder and
/// {canceled: true} when the user cancelled; fails only when the chooser cannot be started.
[[nodiscard]] std::expected<shared::Json, std::string> pick_folder(std::optional<std::string_view> title);

}  // namespace media_organize
