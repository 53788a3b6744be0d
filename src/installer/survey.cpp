#include "installer/survey.hpp"

#include "installer/installer.hpp"
#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"
#include "platform/paths.hpp"
#include "platform/sandboxed_browsers.hpp"
#include "shared/env.hpp"
#include "shared/files.hpp"
#include "shared/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

namespace installer {

namespace {

constexpr SystemFolder linux_system_folders[] = {
    {"Chrome", "/etc/opt/chrome/native-messaging-hosts"},
    {"Chromium", "/etc/chromium/native-messaging-hosts"},
    {"Edge", "/etc/opt/edge/native-messaging-hosts"},
};

void look_at(const std::filesystem::path& file, std::string browser, const std::filesystem::path& self, Reading reading, bool installed,
             std::vector<FoundManifest>& found) {
    struct stat info {};
    // stat, not lstat: the package's folders and files for Chrome and Edge are links.
    if (::stat(file.c_str(), &info) != 0) return;
    FoundManifest manifest{
        std::move(browser), shared::utf8_lossy(file.native()), {Owner::unreadable, "not a regular file"}, false, installed};
    if (S_ISREG(info.st_mode)) manifest.verdict = owner_of(file, self, reading);
    if (manifest.verdict.owner != Owner::unreadable) {
        manifest.target_exists = ::access(manifest.verdict.detail.c_str(), F_OK) == 0;
    }
    found.push_back(std::move(manifest));
}

bool of_family(std::string_view label, std::string_view family) {
    return label == family || (label.starts_with(family) && label.size() > family.size() && label[family.size()] == ' ');
}

/// A Flatpak browser's manifest names our launcher; it is this program's when the launcher
/// runs this program.
void own_launcher(FoundManifest& found, const std::filesystem::path& launcher, const std::filesystem::path& self) {
    if (found.verdict.owner != Owner::another_program || found.verdict.detail != launcher.native()) return;
    const auto text = shared::read_file(launcher);
    if (text && *text == flatpak_launcher_text(self.native())) found.verdict.owner = Owner::this_program;
}

}  // namespace

std::span<const SystemFolder> system_manifest_folders(platform::Os os) noexcept {
    if (os == platform::Os::linux_desktop) return linux_system_folders;
    return {};
}

std::vector<FoundManifest> find_native_messaging_hosts(platform::Os os, std::span<const SystemFolder> system_folders) {
    std::vector<FoundManifest> found;
    // Without our own path every readable manifest counts as another program's.
    const auto self = platform::executable_path().value_or(std::filesystem::path());
    const auto file_name = fmt::format("{}.json", host_name);
    const auto home = shared::required_home();
    const std::filesystem::path home_path = home ? std::filesystem::path(*home) : std::filesystem::path();
    std::vector<std::string_view> installed;
    for (const auto& browser : platform::browser_folders(os)) {
        if (platform::browser_installed(os, browser, home_path)) installed.push_back(browser.label);
    }
    const auto is_installed = [&](std::string_view label) { return std::ranges::find(installed, label) != installed.end(); };
    if (home) {
        const auto base = platform::browser_base_path(os, home_path);
        for (const auto& browser : platform::browser_folders(os)) {
            look_at(base / browser.folder / file_name, std::string(browser.label), self, Reading::own_file_only,
                    is_installed(browser.label), found);
        }
    }
    for (const auto& system : system_folders) {
        const bool family_installed =
            std::ranges::any_of(installed, [&](std::string_view label) { return of_family(label, system.browser); });
        look_at(std::filesystem::path(system.folder) / file_name, fmt::format("{} (system-wide)", system.browser), self,
                Reading::as_browser_reads, family_installed, found);
    }
    if (home) {
        for (const auto& browser : platform::find_sandboxed_browsers(os, home_path)) {
            if (browser.kind != platform::Sandbox::flatpak) continue;
            const auto before = found.size();
            look_at(browser.manifest_folder / file_name, browser.label, self, Reading::own_file_only, browser.host_reachable, found);
            if (found.size() > before) own_launcher(found.back(), browser.launcher, self);
        }
    }
    return found;
}

std::vector<std::string> sandbox_notes(platform::Os os) {
    std::vector<std::string> notes;
    const auto home = shared::required_home();
    if (!home) return notes;
    for (const auto& browser : platform::find_sandboxed_browsers(os, *home)) {
        if (browser.kind == platform::Sandbox::snap) {
            notes.push_back(
                fmt::format("{}: a snap browser cannot start native messaging hosts, so the extension cannot reach this helper from it. "
                            "Use the extension in a browser installed from a package or from its maker (Chromium from your distribution's "
                            "package, Chrome, Edge, Brave or Vivaldi).",
                            browser.label));
        } else if (!browser.host_reachable) {
            notes.push_back(
                fmt::format("{}: its sandbox keeps it from starting programs outside it, so it cannot reach this helper. To allow it, run "
                            "\"{}\", restart the browser and run \"orvane-helper --install-nm-host\" again.",
                            browser.label, platform::flatpak_grant_command(browser.app_id)));
        }
    }
    return notes;
}

std::string status_line(const FoundManifest& found) {
    const auto& verdict = found.verdict;
    const auto named = shared::utf8_lossy(verdict.detail);
    switch (verdict.owner) {
        case Owner::this_program:
            if (!found.browser_installed) return fmt::format("{}: manifest ready, browser not found", found.browser);
            return fmt::format("{}: set up for this copy", found.browser);
        case Owner::another_program: {
            const std::string_view absent = found.browser_installed ? "" : " (browser not found)";
            if (found.target_exists) return fmt::format("{}: set up for another copy, {}{}", found.browser, named, absent);
            return fmt::format("{}: names {}, which no longer exists{}", found.browser, named, absent);
        }
        case Owner::unreadable: break;
    }
    return fmt::format("{}: its manifest cannot be read ({})", found.browser, named);
}

}  // namespace installer
