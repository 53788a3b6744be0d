#include "platform/xdg.hpp"

#include "shared/env.hpp"

#include <string_view>

namespace platform {

std::filesystem::path xdg_base(const char* variable, std::string_view fallback) {
    if (auto value = shared::env_bytes(variable); value && value->starts_with('/')) return *value;
    return shared::home_or_fallback() / fallback;
}

std::filesystem::path xdg_data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

std::vector<std::filesystem::path> xdg_data_dirs() {
    std::vector<std::filesystem::path> dirs;
    const auto value = shared::env_bytes("XDG_DATA_DIRS").value_or("");
    std::string_view rest = value;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto item = rest.substr(0, colon);
        // Relative entries are invalid by the base directory rules and would depend on our cwd.
        if (item.starts_with('/')) dirs.emplace_back(item);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

std::vector<std::filesystem::path> xdg_data_search_path() {
    auto dirs = xdg_data_dirs();
    dirs.insert(dirs.begin(), xdg_data_home());
    return dirs;
}

}  // namespace platform
