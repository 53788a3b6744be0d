#include "installer/installer.hpp"
#include "shared/diagnostics.hpp"

#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"
#include "platform/paths.hpp"
#include "shared/atomic_write.hpp"
#include "shared/env.hpp"
#include "shared/files.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

namespace installer {
namespace {

/// The running executable's path, when a manifest can name it so that the browser starts
/// this program: the path must still hold this very file (not "… (deleted)", not a newer
/// build copied over it).
std::expected<std::string, std::string> executable_for_manifest() {
    const auto executable = platform::executable_path();
    if (!executable) return std::unexpected(fmt::format("could not resolve own binary path: {}", executable.error()));
    const auto& path = executable->native();
    if (!shared::is_valid_utf8(path)) return path;  // manifest_text explains this one
    if (!platform::is_running_executable(*executable)) {
        return std::unexpected(
            fmt::format("this program's file is no longer at {} (it was moved, deleted or replaced while running); run the "
                        "installer again from the program's current file",
                        path));
    }
    return path;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> install_native_messaging_host(const std::optional<std::string>& extension_id,
                                                                                   platform::Os os) {
    const auto origins = allowed_origins(extension_id);
    if (!origins) return std::unexpected(origins.error());
    const auto executable = executable_for_manifest();
    if (!executable) return std::unexpected(executable.error());
    const auto manifest = manifest_text(*executable, *origins);
    if (!manifest) return std::unexpected(manifest.error());

    const auto home = shared::required_home();
    if (!home) return std::unexpected(home.error());
    const auto base = platform::browser_base_path(os, *home);

    std::vector<std::string> written;
    for (const auto& browser : platform::browser_folders(os)) {
        const auto folder = base / browser.folder;
        if (auto made = shared::make_dirs(folder); !made) {
            shared::diagnostic("{} dir create failed ({}): {}", browser.label, shared::utf8_lossy(folder.native()), made.error());
            continue;
        }
        const auto file = folder / fmt::format("{}.json", host_name);
        if (auto ok = shared::write_file_atomically(file, *manifest); !ok) {
            shared::diagnostic("{} manifest write failed ({}): {}", browser.label, shared::utf8_lossy(file.native()), ok.error());
            continue;
        }
        written.push_back(shared::utf8_lossy(file.native()));
    }
    if (written.empty()) return std::unexpected(std::string("no browser manifest directories could be written"));
    return written;
}

}  // namespace installer
