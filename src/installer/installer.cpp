#include "installer/installer.hpp"
#include "shared/diagnostics.hpp"

#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"
#include "platform/paths.hpp"
#include "platform/sandboxed_browsers.hpp"
#include "shared/atomic_file.hpp"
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

/// Writes `manifest` as the host's file in `folder`; on failure says so on standard error and
/// returns nothing. The file is renamed into place, so a link at its name is replaced, never
/// followed.
std::optional<std::string> write_manifest(std::string_view label, const std::filesystem::path& folder, std::string_view manifest) {
    if (auto made = shared::make_dirs(folder); !made) {
        shared::diagnostic("{} dir create failed ({}): {}", label, shared::utf8_lossy(folder.native()), made.error());
        return std::nullopt;
    }
    const auto file = folder / fmt::format("{}.json", host_name);
    if (auto ok = shared::write_file_atomically(file, manifest); !ok) {
        shared::diagnostic("{} manifest write failed ({}): {}", label, shared::utf8_lossy(file.native()), ok.error());
        return std::nullopt;
    }
    return shared::utf8_lossy(file.native());
}

/// A Flatpak browser sees neither this program nor the host's folders: its manifest names a
/// launcher inside the sandbox's own folder that runs this program on the host. Written only
/// where the browser may do that; elsewhere it would only fail later, out of the user's sight.
void serve_flatpaks(platform::Os os, const std::filesystem::path& home, std::string_view executable,
                    const std::vector<std::string>& origins, std::vector<std::string>& written) {
    for (const auto& browser : platform::find_sandboxed_browsers(os, home)) {
        if (browser.kind != platform::Sandbox::flatpak || !browser.host_reachable) continue;
        const auto launcher_path = shared::utf8_lossy(browser.launcher.native());
        const auto manifest = manifest_text(launcher_path, origins);
        if (!manifest) continue;
        if (auto made = shared::make_dirs(browser.launcher.parent_path()); !made) {
            shared::diagnostic("{} dir create failed ({}): {}", browser.label, shared::utf8_lossy(browser.launcher.parent_path().native()),
                               made.error());
            continue;
        }
        if (auto ok = shared::write_file_atomically(browser.launcher, flatpak_launcher_text(executable), 0755); !ok) {
            shared::diagnostic("{} launcher write failed ({}): {}", browser.label, launcher_path, ok.error());
            continue;
        }
        if (auto file = write_manifest(browser.label, browser.manifest_folder, *manifest)) written.push_back(std::move(*file));
    }
}

}  // namespace

std::string flatpak_launcher_text(std::string_view program) {
    // The program's path in single quotes, each quote in it written as '\''.
    std::string quoted = "'";
    for (const char c : program) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return fmt::format(
        "#!/bin/sh\n"
        "# Started by a browser inside its Flatpak sandbox: run the helper outside it. --watch-bus ends\n"
        "# the helper when the browser's side goes away.\n"
        "exec flatpak-spawn --host --watch-bus {} \"$@\"\n",
        quoted);
}

std::expected<std::vector<std::string>, std::string> install_native_messaging_host(const std::optional<std::string>& extension_id,
                                                                                   platform::Os os, const InstallOptions& options) {
    const auto origins = allowed_origins(extension_id);
    if (!origins) return std::unexpected(origins.error());
    const auto executable = executable_for_manifest();
    if (!executable) return std::unexpected(executable.error());
    const auto manifest = manifest_text(*executable, *origins);
    if (!manifest) return std::unexpected(manifest.error());

    std::vector<std::string> written;
    if (options.user_data_dir) {
        if (auto file = write_manifest("Profile", platform::user_data_dir_folder(*options.user_data_dir), *manifest)) {
            written.push_back(std::move(*file));
        }
        if (written.empty()) return std::unexpected(std::string("no browser manifest directories could be written"));
        return written;
    }

    const auto home = shared::required_home();
    if (!home) return std::unexpected(home.error());
    const auto base = platform::browser_base_path(os, *home);

    for (const auto& browser : platform::browser_folders(os)) {
        if (auto file = write_manifest(browser.label, base / browser.folder, *manifest)) written.push_back(std::move(*file));
    }
    serve_flatpaks(os, *home, *executable, *origins, written);
    if (written.empty()) return std::unexpected(std::string("no browser manifest directories could be written"));
    return written;
}

}  // namespace installer
