#include "lib/compiled_assets.hpp"

#include <algorithm>

namespace menu_bar {

const Asset* find_asset(std::string_view path) noexcept {
    const auto assets = compiled_assets();
    const auto it = std::ranges::find(assets, path, &Asset::path);
    return it == assets.end() ? nullptr : &*it;
}

}  // namespace menu_bar
