#pragma once

#include "platform/os.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// Shows the system's folder chooser with `prompt` and blocks until the user answers.
/// Returns the chosen folder, or nothing when the user cancelled (any non-zero exit of the
/// chooser, or an empty answer). macOS: `osascript` ("osascript spawn: {}" when it cannot be
/// started); Linux: zenity's directory selection ("zenity spawn: {}").
[[nodiscard]] std::expected<std::optional<std::string>, std::string> choose_folder(std::string_view prompt, Os os = native_os);

/// The AppleScript that asks for a folder with `prompt`, escaped as one string literal.
[[nodiscard]] std::string choose_folder_script(std::string_view prompt);

}  // namespace platform
