#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The keys of a freedesktop.org desktop entry that the application methods use.
struct DesktopEntry {
    std::string id;              ///< desktop-file id: path below applications/, "/" → "-"
    std::filesystem::path file;  ///< where it was found
    std::string type, name, icon;
    bool no_display = false;
    bool hidden = false;

    /// An application a user would see in a menu: Type=Application, not NoDisplay or
    /// Hidden, with a Name that is valid UTF-8.
    [[nodiscard]] bool listed() const;
};

/// Reads the [Desktop Entry] group of an entry's text. Localised keys (Name[de]) are
/// ignored, values are unescaped (\s \n \t \r \\).
[[nodiscard]] DesktopEntry parse_desktop_entry(std::string_view text);

/// Every desktop entry below `<dir>/applications` for the given data folders, most important
/// first; an id found in an earlier folder shadows the same id in later ones (that is how a
/// user hides or overrides a system entry). Unreadable folders and files are skipped.
[[nodiscard]] std::vector<DesktopEntry> scan_desktop_entries(const std::vector<std::filesystem::path>& data_dirs);

/// The listed entry a launch or icon target names: a target with a "." is a desktop-file id
/// (".desktop" may be left off), any other is matched against `Name`.
[[nodiscard]] std::optional<DesktopEntry> find_desktop_entry(const std::vector<DesktopEntry>& entries, std::string_view target);

}  // namespace platform
