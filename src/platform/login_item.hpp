#pragma once

#include "platform/os.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

/// Whether the session starts the helper (in the background) when the user logs in.
enum class StartAtLogin { off, on };

/// The per-user file that holds the choice:
/// - Linux: "com.kestrineproject.helper.desktop" in the autostart folder of XDG_CONFIG_HOME
///   (when absolute, else ~/.config), which shadows the package's entry of the same name in
///   /etc/xdg/autostart;
/// - macOS: "com.kestrineproject.helper.plist" in ~/Library/LaunchAgents.
[[nodiscard]] std::filesystem::path login_item_path(Os os = native_os);

/// The file's text for a choice and the program to start. Linux: an XDG autostart entry that
/// runs "<program> --background", or, for `off`, an entry with Hidden=true that switches the
/// package's entry off. macOS: a LaunchAgent that runs the program with --background at load.
[[nodiscard]] std::string login_item_text(Os os, StartAtLogin choice, const std::filesystem::path& program);

/// The choice in force: the per-user file when there is one (an entry that is hidden or
/// disabled means off), else, on Linux, whether a system autostart entry of ours exists in
/// the XDG_CONFIG_DIRS folders (default /etc/xdg).
[[nodiscard]] StartAtLogin start_at_login(Os os = native_os);

/// Records a choice for `program`. Where a system entry starts the helper (Linux), off writes
/// the per-user hiding entry and on removes it; elsewhere on writes the per-user file and off
/// removes it. A Linux entry that starts the program names it in TryExec. Files are replaced by rename; the error names the file.
[[nodiscard]] std::expected<void, std::string> set_start_at_login(StartAtLogin choice, const std::filesystem::path& program,
                                                                  Os os = native_os);

}  // namespace platform
