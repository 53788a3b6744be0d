#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace test_support {

/// A one-colour XPM image (a text format gdk-pixbuf reads) of the given size.
[[nodiscard]] std::string xpm_image(int width, int height);

/// An SVG image with the given intrinsic size.
[[nodiscard]] std::string svg_image(int width, int height);

/// What an independent decoder (ImageMagick's identify, reading every pixel) sees in `bytes`.
struct DecodedImage {
    std::string format;  ///< "PNG", …
    int width = 0, height = 0;
};
[[nodiscard]] std::optional<DecodedImage> decode_image(std::string_view bytes);

}  // namespace test_support
