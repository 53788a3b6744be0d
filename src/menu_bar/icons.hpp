#pragma once

#include "menu_bar/compiled_assets.hpp"

#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

#include <expected>
#include <string>
#include <vector>

namespace menu_bar {

/// The compiled-in PNGs as one bitmap bundle (the toolkit picks the size it needs).
[[nodiscard]] std::expected<wxBitmapBundle, std::string> bitmap_bundle(const std::vector<const Asset*>& pngs);

/// The compiled-in PNGs as a window icon set.
[[nodiscard]] std::expected<wxIconBundle, std::string> icon_bundle(const std::vector<const Asset*>& pngs);

}  // namespace menu_bar
