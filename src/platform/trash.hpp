#pragma once

#include "platform/applescript.hpp"
#include "platform/os.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

/// Moves one file or folder to the current user's Trash, where the user can restore it.
/// macOS: Finder through `osascript`; errors read "osascript spawn: {}" or
/// "Finder delete failed: {}" (Finder's error output, untrimmed).
/// Linux: the freedesktop.org home trash ($XDG_DATA_HOME/Trash, files/ and info/); errors
/// read "trash failed: {}".
[[nodiscard]] std::expected<void, std::string> move_to_trash(const std::filesystem::path& path, Os os = native_os);

/// The AppleScript that asks Finder to delete `path`, with the path escaped for a string.
[[nodiscard]] std::string finder_delete_script(std::string_view path);

}  // namespace platform
