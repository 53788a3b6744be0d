#include "platform/app_icon_sides.hpp"
#include "platform/apps.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <optional>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string_view strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

/// The first line of mdfind's answer that names an existing "*.app".
std::optional<fs::path> first_existing_bundle(std::string_view output) {
    while (!output.empty()) {
        const auto end = output.find('\n');
        auto line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = strip_trailing_slashes(shared::trim(line));
        std::error_code ec;
        if (line.ends_with(".app") && fs::exists(line, ec)) return fs::path(line);
    }
    return std::nullopt;
}

fs::path canonical_bundle(const fs::path& found) {
    std::error_code ec;
    auto canonical = fs::canonical(found, ec);
    if (ec) return found;
    return fs::path(std::string(strip_trailing_slashes(canonical.native())));
}

/// The icon the bundle's Info names, when `defaults` answers and the file exists.
std::optional<fs::path> icon_named_by_info(const fs::path& bundle, const fs::path& resources) {
    const auto run = shared::run_process({"defaults", "read", bundle.native() + "/Contents/Info", "CFBundleIconFile"});
    if (!run || !run->succeeded()) return std::nullopt;
    const std::string text = shared::utf8_lossy(run->out);
    std::string name(shared::trim(text));
    if (name.empty()) return std::nullopt;
    if (!name.ends_with(".icns")) name += ".icns";
    fs::path icon = resources.native() + "/" + name;
    std::error_code ec;
    return fs::exists(icon, ec) ? std::optional<fs::path>(std::move(icon)) : std::nullopt;
}

/// The first "*.icns" in the resources folder, in the order the system lists them.
std::optional<fs::path> first_icns(const fs::path& resources) {
    std::error_code ec;
    fs::directory_iterator it(resources, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".icns") return it->path();
    }
    return std::nullopt;
}

}  // namespace

std::string mdfind_query(std::string_view target) {
    std::string cleaned;
    for (const char ch : target) {
        if (ch != '\'') cleaned += ch;
    }
    if (target.find('.') != std::string_view::npos) return fmt::format("kMDItemCFBundleIdentifier == '{}'", cleaned);
    return fmt::format("kMDItemKind == 'Application' && kMDItemDisplayName == '{}'", cleaned);
}

std::expected<std::string, std::string> mac_app_icon_png(std::string_view target) {
    const auto found = shared::run_process({"mdfind", mdfind_query(target)});
    if (!found) return std::unexpected(found.error());
    const auto bundle_path = first_existing_bundle(shared::utf8_lossy(found->out));
    if (!bundle_path) return std::unexpected(std::string("application not found"));

    const fs::path bundle = canonical_bundle(*bundle_path);
    const fs::path resources = bundle.native() + "/Contents/Resources";
    auto icon = icon_named_by_info(bundle, resources);
    if (!icon) icon = first_icns(resources);
    if (!icon) return std::unexpected(std::string("no .icns icon found in app bundle"));

    const ConvertedIcon png;
    const auto size = std::to_string(icon_size_px);
    return png.convert({"sips", "-s", "format", "png", "-Z", size, icon->native(), "--out", png.path().native()}, "sips conversion failed");
}

}  // namespace platform
