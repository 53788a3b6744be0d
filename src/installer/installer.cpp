#include "installer/installer.hpp"
#include "shared/diagnostics.hpp"

#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"
#include "platform/paths.hpp"
#include "shared/env.hpp"
#include "shared/fd.hpp"
#include "shared/files.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace installer {
namespace {

std::expected<void, std::string> write_manifest(const std::filesystem::path& file, std::string_view bytes) {
    shared::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(shared::errno_description(errno));
    return shared::write_all(fd.get(), bytes);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> install_native_messaging_host(
    const std::optional<std::string>& extension_id, platform::Os os) {
    const auto executable = platform::executable_path();
    if (!executable) return std::unexpected(fmt::format("could not resolve own binary path: {}", executable.error()));

    const auto manifest = manifest_text(executable->native(), allowed_origins(extension_id));
    if (!manifest) return std::unexpected(manifest.error());

    const auto home = shared::env_bytes("HOME");
    if (!home) return std::unexpected(std::string("HOME environment variable not set"));
    const std::filesystem::path base = std::filesystem::path(*home) / platform::browser_base_folder(os);

    std::vector<std::string> written;
    for (const auto& browser : platform::browser_folders(os)) {
        const auto folder = base / browser.folder;
        if (auto made = shared::make_dirs(folder); !made) {
            shared::diagnostic("{} dir create failed ({}): {}", browser.label,
                       shared::utf8_lossy(folder.native()), made.error());
            continue;
        }
        const auto file = folder / fmt::format("{}.json", host_name);
        if (auto ok = write_manifest(file, *manifest); !ok) {
            shared::diagnostic("{} manifest write failed ({}): {}", browser.label,
                       shared::utf8_lossy(file.native()), ok.error());
            continue;
        }
        written.push_back(shared::utf8_lossy(file.native()));
    }
    if (written.empty()) return std::unexpected(std::string("no browser manifest directories could be written"));
    return written;
}

}  // namespace installer
