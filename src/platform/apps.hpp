#pragma once

#include "platform/os.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Names of the installed applications, de-duplicated, in ascending byte order.
/// macOS: the "*.app" entries of the application folders. Linux: the Name of every listed
/// desktop entry in the XDG data folders.
[[nodiscard]] std::set<std::string> installed_app_names(Os os = native_os);

/// /Applications, /Applications/Utilities, /System/Applications and, when HOME is set,
/// valid text and not empty, ~/Applications.
[[nodiscard]] std::vector<std::filesystem::path> mac_app_folders();

/// The names (without ".app") of the direct entries of `folders` whose extension is exactly
/// "app" and whose name is valid UTF-8. Missing or unreadable folders are skipped.
[[nodiscard]] std::set<std::string> app_bundle_names(const std::vector<std::filesystem::path>& folders);

/// Starts the system's launcher for `target` without waiting and returns its process id; the
/// launcher's own output goes to standard error, never to ours. macOS: `open -b` for a target
/// with a "." (a bundle identifier), else `open -a`. Linux: `gio launch` on the desktop entry
/// the target names ("application not found" when none does).
[[nodiscard]] std::expected<pid_t, std::string> launch_app(std::string_view target, Os os = native_os);

/// The command that opens the application bundle at `bundle` (macOS: `open -a` with its path),
/// for a caller that starts it its own way (detached, say).
[[nodiscard]] std::vector<std::string> open_bundle_command(const std::filesystem::path& bundle);

/// The application's icon as PNG bytes, scaled so that neither side exceeds 128 pixels.
/// macOS: found through `mdfind`, icon named by the bundle's Info or its first .icns file,
/// converted with `sips`. Linux: the desktop entry's Icon from the icon theme, converted with
/// rsvg-convert (SVG) or gdk-pixbuf-thumbnailer (other images).
[[nodiscard]] std::expected<std::string, std::string> app_icon_png(std::string_view target, Os os = native_os);

/// The Spotlight query for a target, apostrophes dropped.
[[nodiscard]] std::string mdfind_query(std::string_view target);

}  // namespace platform
