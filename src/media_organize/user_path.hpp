#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace media_organize {

/// A folder path as the extension writes it: a leading "~" (and one "/" after it) stands for
/// the home folder (HOME, else USERPROFILE, else "."); anything else is taken as it is.
/// The only error is "missing path" for empty text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_user_path(std::string_view text);

}  // namespace media_organize
