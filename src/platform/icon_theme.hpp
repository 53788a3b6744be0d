#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

/// Where icons named by desktop entries are looked for.
struct IconFolders {
    std::vector<std::filesystem::path> theme_bases;  ///< folders holding themes, most important first
    std::vector<std::filesystem::path> pixmaps;      ///< plain folders of icon files, tried last
};

/// ~/.icons, then icons/ of every XDG data folder; /usr/share/pixmaps.
[[nodiscard]] IconFolders icon_folders_from_env();

/// The file for an entry's Icon value: an absolute path is taken when it exists; a name is
/// looked up in the hicolor theme, largest size first (scalable counts as the largest), the
/// first theme base winning a tie, then in the pixmap folders. PNG, SVG and XPM files count.
[[nodiscard]] std::optional<std::filesystem::path> find_icon_file(std::string_view icon, const IconFolders& folders);

}  // namespace platform
