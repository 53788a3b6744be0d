#include "native_host/system_methods.hpp"

#include "platform/apps.hpp"
#include "platform/machine_facts.hpp"
#include "platform/os.hpp"
#include "shared/env.hpp"
#include "shared/text.hpp"
#include "shared/time.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace native_host {

using shared::Json;

std::string ping_token(std::uint32_t subsec_nanos, std::uint32_t pid) { return fmt::format("{:08x}{:08x}", subsec_nanos, pid); }

shared::Json ping() {
    return shared::Json{
        {"platform", platform::os_name(platform::native_os)},
        {"token", ping_token(shared::subsec_nanos_now(), static_cast<std::uint32_t>(::getpid()))},
        {"version", shared::version_text},
    };
}

shared::Json system_info() {
    return shared::Json{
        {"freeDiskBytes", platform::free_disk_bytes(shared::home_or_fallback())},
        {"platform", platform::os_name(platform::native_os)},
        {"totalRamBytes", platform::total_ram_bytes()},
    };
}

namespace {

/// The target, checked as both application methods require; kept untrimmed.
std::expected<std::string_view, std::string> checked_target(std::optional<std::string_view> target) {
    if (!target) return std::unexpected(std::string("missing args.target"));
    if (shared::trim(*target).empty()) return std::unexpected(std::string("empty target"));
    return *target;
}

}  // namespace

Json list_apps() {
    Json apps = Json::array();
    for (const auto& name : platform::installed_app_names()) apps.push_back(Json{{"name", name}});
    return Json{{"apps", std::move(apps)}};
}

std::expected<Json, std::string> launch_app(std::optional<std::string_view> requested) {
    const auto target = checked_target(requested);
    if (!target) return std::unexpected(target.error());
    const auto pid = platform::launch_app(*target);
    if (!pid) return std::unexpected(pid.error());
    return Json{{"pid", static_cast<std::uint64_t>(*pid)}};
}

std::expected<Json, std::string> get_app_icon(std::optional<std::string_view> requested) {
    const auto target = checked_target(requested);
    if (!target) return std::unexpected(target.error());
    const auto png = platform::app_icon_png(*target);
    if (!png) return std::unexpected(png.error());
    return Json{{"dataUrl", "data:image/png;base64," + b64_encode(*png)}};
}

std::string b64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    if (const auto left = bytes.size() - i; left > 0) {
        const std::uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += left == 2 ? alphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace native_host
