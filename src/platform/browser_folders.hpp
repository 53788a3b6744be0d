#pragma once

#include "platform/os.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace platform {

/// One browser whose per-user native messaging host folder the installer serves.
struct BrowserFolder {
    std::string_view label;   ///< shown in messages: "Chrome", "Edge", …
    std::string_view folder;  ///< relative to the base folder below
};

/// The base folder of a side's browser folders, relative to HOME.
[[nodiscard]] std::string_view browser_base_folder(Os os) noexcept;

/// The folder the side's browser folders live in for the home folder `home`: on macOS
/// "Library/Application Support" under it; on Linux XDG_CONFIG_HOME when it is set and not
/// empty (the browsers take it as given), else ".config" under it.
[[nodiscard]] std::filesystem::path browser_base_path(Os os, const std::filesystem::path& home);

/// A side's browsers in the order they are served.
[[nodiscard]] std::span<const BrowserFolder> browser_folders(Os os) noexcept;

}  // namespace platform
