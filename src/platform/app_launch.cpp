#include "platform/apps.hpp"

#include "platform/desktop_entry.hpp"
#include "platform/xdg.hpp"
#include "shared/process.hpp"

namespace platform {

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
