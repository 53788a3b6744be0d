#include "platform/browser_folders.hpp"

#include "shared/env.hpp"

#include <unistd.h>

#include <array>

namespace platform {
namespace {

// Each folder is the one the browser's maker documents for its user data directory (the
// host manifests sit in its NativeMessagingHosts folder); the first four rows keep their
// labels, folders and order.
constexpr std::array macos_browsers{
    BrowserFolder{"Chrome", "Google/Chrome/NativeMessagingHosts", {"Google Chrome.app"}},
    BrowserFolder{"Edge", "Microsoft Edge/NativeMessagingHosts", {"Microsoft Edge.app"}},
    BrowserFolder{"Brave", "BraveSoftware/Brave-Browser/NativeMessagingHosts", {"Brave Browser.app"}},
    BrowserFolder{"Arc", "Arc/User Data/NativeMessagingHosts", {"Arc.app"}},
    BrowserFolder{"Chrome Beta", "Google/Chrome Beta/NativeMessagingHosts", {"Google Chrome Beta.app"}},
    BrowserFolder{"Chrome Dev", "Google/Chrome Dev/NativeMessagingHosts", {"Google Chrome Dev.app"}},
    BrowserFolder{"Chrome Canary", "Google/Chrome Canary/NativeMessagingHosts", {"Google Chrome Canary.app"}},
    BrowserFolder{"Chromium", "Chromium/NativeMessagingHosts", {"Chromium.app"}},
    BrowserFolder{"Vivaldi", "Vivaldi/NativeMessagingHosts", {"Vivaldi.app"}},
};

constexpr std::array linux_browsers{
    BrowserFolder{"Chrome", "google-chrome/NativeMessagingHosts", {"google-chrome", "google-chrome-stable"}},
    BrowserFolder{"Chromium", "chromium/NativeMessagingHosts", {"chromium", "chromium-browser"}},
    BrowserFolder{"Edge", "microsoft-edge/NativeMessagingHosts", {"microsoft-edge", "microsoft-edge-stable"}},
    BrowserFolder{"Brave", "BraveSoftware/Brave-Browser/NativeMessagingHosts", {"brave-browser", "brave-browser-stable"}},
    BrowserFolder{"Chrome Beta", "google-chrome-beta/NativeMessagingHosts", {"google-chrome-beta"}},
    // Chrome's dev channel is packaged as "unstable" and reads that folder.
    BrowserFolder{"Chrome Dev", "google-chrome-unstable/NativeMessagingHosts", {"google-chrome-unstable"}},
    BrowserFolder{"Edge Beta", "microsoft-edge-beta/NativeMessagingHosts", {"microsoft-edge-beta"}},
    BrowserFolder{"Edge Dev", "microsoft-edge-dev/NativeMessagingHosts", {"microsoft-edge-dev"}},
    BrowserFolder{"Brave Beta", "BraveSoftware/Brave-Browser-Beta/NativeMessagingHosts", {"brave-browser-beta"}},
    BrowserFolder{"Brave Nightly", "BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts", {"brave-browser-nightly"}},
    BrowserFolder{"Vivaldi", "vivaldi/NativeMessagingHosts", {"vivaldi", "vivaldi-stable"}},
};

bool on_path(std::string_view command) {
    const auto path = shared::env_bytes("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::string_view rest = path;
    while (true) {
        const auto colon = rest.find(':');
        const auto dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const auto candidate = std::filesystem::path(dir) / command;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string_view browser_base_folder(Os os) noexcept { return os == Os::macos ? "Library/Application Support" : ".config"; }

std::filesystem::path browser_base_path(Os os, const std::filesystem::path& home) {
    if (os == Os::linux_desktop) {
        if (auto config = shared::env_bytes("XDG_CONFIG_HOME"); config && !config->empty()) return *config;
    }
    return home / browser_base_folder(os);
}

std::span<const BrowserFolder> browser_folders(Os os) noexcept {
    if (os == Os::macos) return macos_browsers;
    return linux_browsers;
}

std::filesystem::path user_data_dir_folder(const std::filesystem::path& user_data_dir) { return user_data_dir / "NativeMessagingHosts"; }

bool browser_installed(Os os, const BrowserFolder& browser, const std::filesystem::path& home) {
    for (const auto program : browser.programs) {
        if (program.empty()) continue;
        if (os == Os::macos) {
            std::error_code error;
            if (std::filesystem::is_directory(std::filesystem::path("/Applications") / program, error) ||
                std::filesystem::is_directory(home / "Applications" / program, error)) {
                return true;
            }
        } else if (on_path(program)) {
            return true;
        }
    }
    return false;
}

}  // namespace platform
