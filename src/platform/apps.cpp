#include "platform/apps.hpp"

#include "platform/desktop_entry.hpp"
#include "platform/data_folders.hpp"
#include "shared/env.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

namespace platform {

std::vector<std::filesystem::path> mac_app_folders() {
    std::vector<std::filesystem::path> folders{"/Applications", "/Applications/Utilities", "/System/Applications"};
    if (auto home = shared::env_text("HOME"); home && !home->empty()) folders.push_back(std::filesystem::path(*home) / "Applications");
    return folders;
}

std::set<std::string> app_bundle_names(const std::vector<std::filesystem::path>& folders) {
    std::set<std::string> names;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Bundles are folders, but a file or a link named *.app counts too.
            const auto& path = it->path();
            if (path.extension() != ".app") continue;
            auto name = path.stem().native();
            if (shared::is_valid_utf8(name)) names.insert(std::move(name));
        }
    }
    return names;
}

std::set<std::string> installed_app_names(Os os) {
    if (os == Os::macos) return app_bundle_names(mac_app_folders());
    std::set<std::string> names;
    for (auto& entry : scan_desktop_entries(xdg_data_search_path())) {
        if (entry.listed()) names.insert(std::move(entry.name));
    }
    return names;
}

std::expected<pid_t, std::string> launch_app(std::string_view target, Os os) {
    // Standard output is the bridge's message channel: a launcher that prints must not write
    // into it, so its output joins our error stream.
    if (os == Os::macos) {
        const bool bundle_id = target.find('.') != std::string_view::npos;
        return shared::spawn_process({"open", bundle_id ? "-b" : "-a", std::string(target)}, shared::ChildOutput::to_stderr);
    }
    const auto entry = find_desktop_entry(scan_desktop_entries(xdg_data_search_path()), target);
    if (!entry) return std::unexpected(std::string("application not found"));
    return shared::spawn_process({"gio", "launch", entry->file.native()}, shared::ChildOutput::to_stderr);
}

std::vector<std::string> open_bundle_command(const std::filesystem::path& bundle) { return {"open", "-a", bundle.string()}; }

}  // namespace platform
