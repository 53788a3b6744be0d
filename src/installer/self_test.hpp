#pragma once

#include "installer/survey.hpp"
#include "platform/os.hpp"

#include <span>
#include <string>
#include <vector>

namespace installer {

/// What the self-test found for one browser.
struct HostCheck {
    std::string browser;
    bool installed = false;  ///< whether the browser is installed: only these decide the outcome
    bool working = false;
    std::string text;  ///< "working", or why not
};

/// Starts the host for every browser that has a manifest (and says so for every installed
/// browser that has none), the way that browser would: the manifest it would read (its own
/// folder's, else its family's system-wide one), the `path` the manifest names, the built-in
/// extension's origin as argument, the program's folder as working directory, and an
/// environment holding only what a browser passes on from the session. Each host is sent
/// "ping" and must answer within a few seconds.
[[nodiscard]] std::vector<HostCheck> check_native_messaging_hosts(
    platform::Os os = platform::native_os, std::span<const SystemFolder> system_folders = system_manifest_folders(platform::native_os));

/// The check of one manifest file, as a browser would use it.
[[nodiscard]] HostCheck check_manifest(const std::string& browser, const std::filesystem::path& file);

}  // namespace installer
