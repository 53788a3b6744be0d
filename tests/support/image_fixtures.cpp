#include "support/image_fixtures.hpp"

#include "shared/process.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <sstream>

namespace test_support {

std::string xpm_image(int width, int height) {
    std::string out = fmt::format("/* XPM */\nstatic char *image[] = {{\n\"{} {} 1 1\",\n\"a c #3366CC\",\n", width, height);
    for (int row = 0; row < height; ++row)
        out += fmt::format("\"{}\"{}\n", std::string(static_cast<std::size_t>(width), 'a'), row + 1 < height ? "," : "");
    return out + "};\n";
}

std::string svg_image(int width, int height) {
    return fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}"><rect width="{0}" height="{1}" fill="#c63"/></svg>)", width,
        height);
}

std::optional<DecodedImage> decode_image(std::string_view bytes) {
    TempDir dir;
    write_text(dir / "image", bytes);
    // -regard-warnings turns a damaged image into a failure instead of a partial decode.
    const auto run = shared::run_process({"identify", "-regard-warnings", "-format", "%m %w %h", (dir / "image").string()});
    if (!run || !run->succeeded()) return std::nullopt;
    DecodedImage image;
    std::istringstream fields(run->out);
    if (!(fields >> image.format >> image.width >> image.height)) return std::nullopt;
    return image;
}

}  // namespace test_support
