/*
 * Decodes compiled-in PNG assets with gdk-pixbuf and packs them into one `a(iiay)` GVariant for a
 * status-notifier icon. Every asset is decoded before the builder starts, so one bad image fails
 * the whole list with a message naming its path and no half-built variant is left. Each decoded
 * pixbuf is then copied row by row into ARGB bytes.
 */
#include "menu_bar/platform/sni/pixmaps.hpp"

#include "menu_bar/platform/sni/gobject_ptr.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace menu_bar::platform::sni {
namespace {

std::expected<GObjectPtr<GdkPixbuf>, std::string> decode(const Asset& png) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return std::unexpected(std::string("this system cannot read PNG images"));
    GError* raw_error = nullptr;
    const bool read = gdk_pixbuf_loader_write(loader.get(), png.bytes.data(), png.bytes.size(), &raw_error) != FALSE;
    GErrorPtr error(raw_error);
    raw_error = nullptr;
    // Close runs even after a failed write; if both fail, the write's error is freed and replaced
    // by the close's.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw_error) != FALSE;
    error.reset(raw_error);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!read || !closed || pixbuf == nullptr) {
        return std::unexpected("the compiled-in image \"" + std::string(png.path) + "\" does not decode");
    }
    // The loader owns its pixbuf and is released at return, so an extra reference keeps the image
    // alive for the caller.
    return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

GVariant* argb_pixels(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
    const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<guchar> argb;
    argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        // Rows are stride bytes apart, which can be more than width times channels, so each row
        // starts from its own offset.
        const guchar* p = rows + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += channels) {
            // Reorders each pixel to A,R,G,B: RGBA bytes 10,20,30,40 become 40,10,20,30, and a
            // pixbuf without alpha gets 0xff, fully opaque.
            argb.push_back(alpha ? p[3] : 0xff);
            argb.insert(argb.end(), {p[0], p[1], p[2]});
        }
    }
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
}

}  // namespace

std::expected<GVariant*, std::string> icon_pixmaps(const std::vector<const Asset*>& pngs) {
    std::vector<std::pair<GObjectPtr<GdkPixbuf>, const Asset*>> decoded;
    for (const Asset* png : pngs) {
        auto pixbuf = decode(*png);
        if (!pixbuf) return std::unexpected(pixbuf.error());
        decoded.emplace_back(std::move(*pixbuf), png);
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& [pixbuf, png] : decoded) {
        g_variant_builder_add(&list, "(ii@ay)", gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get()),
                              argb_pixels(pixbuf.get()));
    }
    return g_variant_builder_end(&list);
}

}  // namespace menu_bar::platform::sni
