#pragma once

#include "platform/os.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace installer {

/// Where the manifests go besides (or instead of) the browsers' own folders.
struct InstallOptions {
    /// A profile folder a browser is started with through `--user-data-dir`: such a browser reads
    /// host manifests only from that folder's NativeMessagingHosts, so only that one is written.
    std::optional<std::filesystem::path> user_data_dir;
};

/// Writes the native messaging host manifest into every known browser's per-user folder of
/// the given side (the running system's by default), then into the folder of every Flatpak
/// browser that may start programs outside its sandbox (with a launcher that leaves it).
/// Returns the written paths in browser order, or an error text; a browser that cannot be
/// served gets one line on standard error.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> install_native_messaging_host(
    const std::optional<std::string>& extension_id, platform::Os os = platform::native_os, const InstallOptions& options = {});

/// The launcher a Flatpak browser starts from inside its sandbox: it asks Flatpak to run
/// `program` on the host with the browser's arguments, standard input and output passed on.
[[nodiscard]] std::string flatpak_launcher_text(std::string_view program);

}  // namespace installer
