#pragma once

#include "installer/manifest.hpp"
#include "platform/os.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

/// A browser's host manifest under our host name, as found now.
struct FoundManifest {
    std::string browser;             ///< "Chrome", "Chromium", "Chrome (system-wide)", "Chrome (Flatpak)", …
    std::string file;                ///< the manifest's path (valid UTF-8)
    Verdict verdict;                 ///< whose it is, and the path it names
    bool target_exists = false;      ///< whether the path it names is there (a moved or deleted copy is not)
    bool browser_installed = false;  ///< whether a browser that reads this manifest is installed
};

/// A browser's system-wide host manifest folder (where a package puts its manifests).
struct SystemFolder {
    std::string_view browser;  ///< the browser family: every channel whose label is this or starts with it and a space reads it
    std::string_view folder;
};

/// The system-wide folders the side's browsers read (Linux: Chrome's and Edge's under /etc/opt,
/// Chromium's under /etc/chromium; none on macOS, where nothing installs there).
[[nodiscard]] std::span<const SystemFolder> system_manifest_folders(platform::Os os) noexcept;

/// The manifests the side's browsers would read for our host name: the per-user ones in browser
/// order, then the system-wide ones in `system_folders` (their browser marked "(system-wide)"),
/// then those of Flatpak browsers (marked "(Flatpak)"). A browser without one is not listed.
/// Never fails: without a home folder no per-user manifest is found.
[[nodiscard]] std::vector<FoundManifest> find_native_messaging_hosts(
    platform::Os os = platform::native_os, std::span<const SystemFolder> system_folders = system_manifest_folders(platform::native_os));

/// Per installed browser of the side that no manifest of ours can serve, one sentence saying
/// why and what the user can do: a snap Chromium, a Flatpak browser not allowed to start
/// programs outside its sandbox.
[[nodiscard]] std::vector<std::string> sandbox_notes(platform::Os os = platform::native_os);

/// The status window's sentence for a found manifest.
[[nodiscard]] std::string status_line(const FoundManifest& found);

}  // namespace installer
