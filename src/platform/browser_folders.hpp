#pragma once

#include "platform/os.hpp"

#include <array>
#include <filesystem>
#include <span>
#include <string_view>

namespace platform {

/// One browser whose per-user native messaging host folder the installer serves.
struct BrowserFolder {
    std::string_view label;   ///< shown in messages: "Chrome", "Edge", …
    std::string_view folder;  ///< relative to the base folder below
    /// How to tell that the browser is installed. Linux: command names looked up on PATH;
    /// macOS: application bundle names looked for in /Applications and ~/Applications.
    std::array<std::string_view, 2> programs{};
};

/// The base folder of a side's browser folders, relative to HOME.
[[nodiscard]] std::string_view browser_base_folder(Os os) noexcept;

/// The folder the side's browser folders live in for the home folder `home`: on macOS
/// "Library/Application Support" under it; on Linux XDG_CONFIG_HOME when it is set and not
/// empty (the browsers take it as given), else ".config" under it.
[[nodiscard]] std::filesystem::path browser_base_path(Os os, const std::filesystem::path& home);

/// A side's browsers in the order they are served: the four the product has always served
/// first, then the other browsers and channels that read a folder of their own.
[[nodiscard]] std::span<const BrowserFolder> browser_folders(Os os) noexcept;

/// The folder Chromium-family browsers read host manifests from when started with
/// `--user-data-dir=DIR`: they then read no other.
[[nodiscard]] std::filesystem::path user_data_dir_folder(const std::filesystem::path& user_data_dir);

/// Whether the browser is installed for the home folder `home`: on Linux one of its commands
/// is an executable file on PATH; on macOS its application bundle is in /Applications or in
/// ~/Applications.
[[nodiscard]] bool browser_installed(Os os, const BrowserFolder& browser, const std::filesystem::path& home);

}  // namespace platform
