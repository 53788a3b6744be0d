// The icon set compiled into the menu-bar module: every image at the size its name promises,
// and the two icon containers holding the sizes their platforms look for.
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

const std::string icons = ORVANE_SOURCE_DIR "/assets/icons/";

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Width and height from a PNG's header; 0 x 0 for anything that is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
    if (png.size() < 24 || !png.starts_with("\x89PNG\r\n\x1a\n") || png.substr(12, 4) != "IHDR") return {0, 0};
    return {big_endian(png, 16), big_endian(png, 20)};
}

TEST(IconSet, ImagesHaveTheirNamedSizes) {
    const std::map<std::string, std::uint32_t> sizes = {
        {"32x32.png", 32},   {"128x128.png", 128}, {"128x128@2x.png", 256},   {"tray-16.png", 16},          {"tray-22.png", 22},
        {"tray-32.png", 32}, {"tray-44.png", 44},  {"tray-template.png", 22}, {"tray-template@2x.png", 44},
    };
    for (const auto& [name, size] : sizes) {
        EXPECT_EQ(png_size(test_support::read_text(icons + name)), std::make_pair(size, size)) << name;
    }
}

TEST(IconSet, ContainersHoldEverySize) {
    // Apple's container: "icns", total length, then chunks of type, length and a PNG.
    const auto icns = test_support::read_text(icons + "icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    EXPECT_EQ(big_endian(icns, 4), icns.size());
    std::map<std::string, std::uint32_t> chunks;
    for (std::size_t at = 8; at + 8 <= icns.size();) {
        const auto length = big_endian(icns, at + 4);
        ASSERT_GE(length, 8u);
        ASSERT_LE(at + length, icns.size());
        chunks[icns.substr(at, 4)] = png_size(std::string_view(icns).substr(at + 8, length - 8)).first;
        at += length;
    }
    const std::map<std::string, std::uint32_t> expected_chunks = {
        {"icp4", 16}, {"icp5", 32}, {"ic11", 32}, {"ic12", 64}, {"ic07", 128}, {"ic08", 256}, {"ic13", 256}, {"ic09", 512}, {"ic14", 512},
    };
    EXPECT_EQ(chunks, expected_chunks);

    // Windows' container: a directory of entries, each pointing at a PNG of the listed size.
    const auto ico = test_support::read_text(icons + "icon.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(little_endian(ico, 2, 2), 1u);
    const auto count = little_endian(ico, 4, 2);
    std::vector<std::uint32_t> found;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        ASSERT_LE(entry + 16, ico.size());
        const auto listed = static_cast<unsigned char>(ico[entry]);
        const auto length = little_endian(ico, entry + 8, 4);
        const auto offset = little_endian(ico, entry + 12, 4);
        ASSERT_LE(offset + length, ico.size());
        const auto [w, h] = png_size(std::string_view(ico).substr(offset, length));
        EXPECT_EQ(w, listed == 0 ? 256u : listed);
        EXPECT_EQ(h, w);
        found.push_back(w);
    }
    EXPECT_EQ(found, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
}

}  // namespace
