#include "platform/app_icon_sides.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/icon_conversion.hpp"
#include "platform/icon_theme.hpp"
#include "platform/xdg.hpp"

#include <fmt/format.h>

namespace platform {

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
