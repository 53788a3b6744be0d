#pragma once

#include "menu_bar/compiled_assets.hpp"

#include <gio/gio.h>

#include <expected>
#include <string>
#include <vector>

namespace menu_bar::platform::sni {

/// The PNGs as a status-notifier icon list (`a(iiay)`: width, height, ARGB32 pixels in network
/// byte order), so a host shows the icon without any icon theme installed. The result is floating.
[[nodiscard]] std::expected<GVariant*, std::string> icon_pixmaps(const std::vector<const Asset*>& pngs);

}  // namespace menu_bar::platform::sni
