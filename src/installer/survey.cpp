#include "installer/survey.hpp"

#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"
#include "platform/paths.hpp"
#include "shared/env.hpp"
#include "shared/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace installer {

namespace {

constexpr SystemFolder linux_system_folders[] = {
    {"Chrome", "/etc/opt/chrome/native-messaging-hosts"},
    {"Chromium", "/etc/chromium/native-messaging-hosts"},
    {"Edge", "/etc/opt/edge/native-messaging-hosts"},
};

void look_at(const std::filesystem::path& file, std::string browser, const std::filesystem::path& self, std::vector<FoundManifest>& found) {
    struct stat info {};
    // stat, not lstat: the package's folders for Chrome and Edge are links.
    if (::stat(file.c_str(), &info) != 0) return;
    FoundManifest manifest{std::move(browser), shared::utf8_lossy(file.native()), {Owner::unreadable, "not a regular file"}, false};
    if (S_ISREG(info.st_mode)) manifest.verdict = owner_of(file, self);
    if (manifest.verdict.owner != Owner::unreadable) {
        manifest.target_exists = ::access(manifest.verdict.detail.c_str(), F_OK) == 0;
    }
    found.push_back(std::move(manifest));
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
    if (const auto home = shared::required_home()) {
        const auto base = platform::browser_base_path(os, *home);
        for (const auto& browser : platform::browser_folders(os)) {
            look_at(base / browser.folder / file_name, std::string(browser.label), self, found);
        }
    }
    for (const auto& system : system_folders) {
        look_at(std::filesystem::path(system.folder) / file_name, fmt::format("{} (system-wide)", system.browser), self, found);
    }
    return found;
}

}  // namespace installer
