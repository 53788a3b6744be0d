/*
 * Decodes compiled-in PNG assets into the toolkit's bitmap and icon bundles. Both builders decode
 * in order and stop at the first image that fails, returning its message, so a bundle is either
 * complete or absent.
 */
#include "menu_bar/icons.hpp"

#include <fmt/format.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/vector.h>

namespace menu_bar {
namespace {

std::expected<wxBitmap, std::string> decode_png(const Asset& asset) {
    // The PNG handler is registered on first use, and only once, since LoadFile needs it.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(asset.bytes.data(), asset.bytes.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG) || !image.IsOk()) {
        return std::unexpected(fmt::format("cannot decode the compiled-in image \"{}\"", asset.path));
    }
    return wxBitmap(image);
}

}  // namespace

std::expected<wxBitmapBundle, std::string> bitmap_bundle(const std::vector<const Asset*>& pngs) {
    wxVector<wxBitmap> bitmaps;
    for (const Asset* png : pngs) {
        auto bitmap = decode_png(*png);
        if (!bitmap) return std::unexpected(bitmap.error());
        bitmaps.push_back(*bitmap);
    }
    return wxBitmapBundle::FromBitmaps(bitmaps);
}

std::expected<wxIconBundle, std::string> icon_bundle(const std::vector<const Asset*>& pngs) {
    wxIconBundle icons;
    for (const Asset* png : pngs) {
        auto bitmap = decode_png(*png);
        if (!bitmap) return std::unexpected(bitmap.error());
        wxIcon icon;
        // Each decoded PNG adds one icon to the set.
        icon.CopyFromBitmap(*bitmap);
        icons.AddIcon(icon);
    }
    return icons;
}

}  // namespace menu_bar
