#pragma once

#include "platform/os.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A browser packaged as a Flatpak: its application id and the folder, under the sandbox's own
/// XDG_CONFIG_HOME (~/.var/app/<id>/config), where it reads host manifests.
struct FlatpakBrowser {
    std::string_view label;
    std::string_view app_id;
    std::string_view folder;
};

/// The Flatpak browsers the installer knows, in the order they are reported.
[[nodiscard]] std::span<const FlatpakBrowser> flatpak_browsers() noexcept;

enum class Sandbox { snap, flatpak };

/// A sandboxed browser found for this user.
struct SandboxedBrowser {
    std::string label;  ///< "Chromium (snap)", "Chrome (Flatpak)"
    Sandbox kind;
    std::string app_id;  ///< the snap's name or the Flatpak application id
    /// Flatpak only: where it reads host manifests (inside ~/.var/app/<id>, which the sandbox
    /// sees at the same path) and where a launcher that leaves the sandbox can live.
    std::filesystem::path manifest_folder;
    std::filesystem::path launcher;
    /// Flatpak only: whether the user granted it the session-bus name org.freedesktop.Flatpak,
    /// without which `flatpak-spawn --host` cannot start a program outside the sandbox.
    bool host_reachable = false;
};

/// The command that grants a Flatpak browser the permission it needs to start this helper.
[[nodiscard]] std::string flatpak_grant_command(std::string_view app_id);

/// The sandboxed browsers installed for the home folder `home` (Linux only; none on macOS):
/// snap Chromium when `snap list chromium` knows it, and the known Flatpak browsers that
/// `flatpak list --app` lists, with their permission as `flatpak info --show-permissions`
/// reports it (overrides included). A package tool that is missing or does not answer within a
/// few seconds finds nothing.
[[nodiscard]] std::vector<SandboxedBrowser> find_sandboxed_browsers(Os os, const std::filesystem::path& home);

}  // namespace platform
