#include "platform/app_icon_sides.hpp"
#include "platform/apps.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/icon_theme.hpp"
#include "platform/paths.hpp"
#include "platform/data_folders.hpp"
#include "shared/files.hpp"
#include "shared/process.hpp"
#include "shared/time.hpp"

#include <fmt/format.h>
#include <unistd.h>

// An application's icon as PNG: the side for the running system, the conversion both sides
// share, and the Linux side (the macOS side is app_icon_macos.cpp).
namespace platform {

std::expected<std::string, std::string> app_icon_png(std::string_view target, Os os) {
    return os == Os::macos ? mac_app_icon_png(target) : linux_app_icon_png(target);
}

ConvertedIcon::ConvertedIcon() {
    if (auto dir = temp_dir())
        path_ = *dir / fmt::format("orvane-icon-{}-{}.png", ::getpid(), shared::subsec_nanos_now());
    else
        no_folder_ = std::move(dir.error());
}

ConvertedIcon::~ConvertedIcon() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
}

std::expected<std::string, std::string> ConvertedIcon::convert(const std::vector<std::string>& argv, std::string_view failure_text) const {
    if (path_.empty()) return std::unexpected(no_folder_);
    const auto run = shared::run_process(argv);
    if (!run) return std::unexpected(run.error());
    if (!run->succeeded()) return std::unexpected(std::string(failure_text));
    return shared::read_file(path_);
}

std::expected<std::string, std::string> linux_app_icon_png(std::string_view target) {
    const auto entry = find_desktop_entry(scan_desktop_entries(xdg_data_search_path()), target);
    if (!entry) return std::unexpected(std::string("application not found"));
    const auto icon = find_icon_file(entry->icon, icon_folders_from_env());
    if (!icon) return std::unexpected(std::string("no icon found for the application"));

    const ConvertedIcon png;
    const auto size = std::to_string(icon_size_px);
    const auto extension = icon->extension();
    // librsvg renders vectors at the target size; gdk-pixbuf reads the raster formats.
    if (extension == ".svg" || extension == ".svgz") {
        return png.convert({"rsvg-convert", "--width=" + size, "--height=" + size, "--keep-aspect-ratio", "--format=png",
                            "--output=" + png.path().native(), "--", icon->native()},
                           "icon conversion failed");
    }
    return png.convert({"gdk-pixbuf-thumbnailer", "--size=" + size, "--", icon->native(), png.path().native()}, "icon conversion failed");
}

}  // namespace platform
