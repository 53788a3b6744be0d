#include "platform/sandboxed_browsers.hpp"

#include "platform/bounded_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Application ids as the browsers publish them; the folder is what the browser reads under the
// XDG_CONFIG_HOME Flatpak gives it.
constexpr std::array flatpaks{
    FlatpakBrowser{"Chrome", "com.google.Chrome", "google-chrome/NativeMessagingHosts"},
    FlatpakBrowser{"Chrome Dev", "com.google.ChromeDev", "google-chrome-unstable/NativeMessagingHosts"},
    FlatpakBrowser{"Chromium", "org.chromium.Chromium", "chromium/NativeMessagingHosts"},
    FlatpakBrowser{"Ungoogled Chromium", "io.github.ungoogled_software.ungoogled_chromium", "chromium/NativeMessagingHosts"},
    FlatpakBrowser{"Edge", "com.microsoft.Edge", "microsoft-edge/NativeMessagingHosts"},
    FlatpakBrowser{"Edge Dev", "com.microsoft.EdgeDev", "microsoft-edge-dev/NativeMessagingHosts"},
    FlatpakBrowser{"Brave", "com.brave.Browser", "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
    FlatpakBrowser{"Vivaldi", "com.vivaldi.Vivaldi", "vivaldi/NativeMessagingHosts"},
};

constexpr auto tool_limit = 5s;

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The permissions come as a key file; the grant is "org.freedesktop.Flatpak=talk" (or "own")
// in its [Session Bus Policy] group.
bool grants_host_access(std::string_view permissions) {
    bool in_bus_policy = false;
    for (const auto& line : lines_of(permissions)) {
        if (line.front() == '[') {
            in_bus_policy = line == "[Session Bus Policy]";
            continue;
        }
        if (in_bus_policy && (line == "org.freedesktop.Flatpak=talk" || line == "org.freedesktop.Flatpak=own")) return true;
    }
    return false;
}

}  // namespace

std::span<const FlatpakBrowser> flatpak_browsers() noexcept { return flatpaks; }

std::string flatpak_grant_command(std::string_view app_id) {
    return fmt::format("flatpak override --user --talk-name=org.freedesktop.Flatpak {}", app_id);
}

std::vector<SandboxedBrowser> find_sandboxed_browsers(Os os, const std::filesystem::path& home) {
    std::vector<SandboxedBrowser> found;
    if (os != Os::linux_desktop) return found;

    if (const auto snap = run_bounded({"snap", "list", "chromium"}, tool_limit); snap && snap->succeeded()) {
        found.push_back({"Chromium (snap)", Sandbox::snap, "chromium", {}, {}, false});
    }

    const auto listed = run_bounded({"flatpak", "list", "--app", "--columns=application"}, tool_limit);
    if (!listed || !listed->succeeded()) return found;
    const auto ids = lines_of(listed->out);
    for (const auto& browser : flatpaks) {
        if (std::ranges::find(ids, browser.app_id) == ids.end()) continue;
        const auto sandbox_home = home / ".var/app" / browser.app_id;
        SandboxedBrowser entry{fmt::format("{} (Flatpak)", browser.label),
                               Sandbox::flatpak,
                               std::string(browser.app_id),
                               sandbox_home / "config" / browser.folder,
                               sandbox_home / "data/orvane-helper/orvane-helper-host",
                               false};
        const auto info = run_bounded({"flatpak", "info", "--show-permissions", std::string(browser.app_id)}, tool_limit);
        entry.host_reachable = info && info->succeeded() && grants_host_access(info->out);
        found.push_back(std::move(entry));
    }
    return found;
}

}  // namespace platform
