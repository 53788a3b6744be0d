#include "native_host/app_methods.hpp"

#include "native_host/base64.hpp"
#include "platform/apps.hpp"
#include "shared/text.hpp"

namespace native_host {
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

}  // namespace native_host
