#pragma once

#include <span>
#include <string_view>

namespace menu_bar {

/// One file of the assets folder, compiled into the module.
struct Asset {
    std::string_view path;  ///< relative to the assets folder, with '/' separators
    std::string_view mime;
    std::span<const unsigned char> bytes;
};

/// Every compiled-in asset (generated at build time).
[[nodiscard]] std::span<const Asset> compiled_assets() noexcept;

/// The asset at `path`, or null.
[[nodiscard]] const Asset* find_asset(std::string_view path) noexcept;

}  // namespace menu_bar
