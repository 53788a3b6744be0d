#include "platform/browser_folders.hpp"

#include "shared/env.hpp"

#include <array>

namespace platform {
namespace {

constexpr std::array macos_browsers{
    BrowserFolder{"Chrome", "Google/Chrome/NativeMessagingHosts"},
    BrowserFolder{"Edge", "Microsoft Edge/NativeMessagingHosts"},
    BrowserFolder{"Brave", "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
    BrowserFolder{"Arc", "Arc/User Data/NativeMessagingHosts"},
};

constexpr std::array linux_browsers{
    BrowserFolder{"Chrome", "google-chrome/NativeMessagingHosts"},
    BrowserFolder{"Chromium", "chromium/NativeMessagingHosts"},
    BrowserFolder{"Edge", "microsoft-edge/NativeMessagingHosts"},
    BrowserFolder{"Brave", "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
};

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

}  // namespace platform
