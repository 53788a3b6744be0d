#include "platform/icon_theme.hpp"

#include "platform/data_folders.hpp"
#include "shared/env.hpp"
#include "shared/text.hpp"

#include <array>
#include <limits>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::array icon_extensions{".png", ".svg", ".xpm"};

/// The pixel size a theme folder stands for: "48x48" and "48x48@2" (scaled) are sizes,
/// "scalable" beats every fixed size; other folder names are not size folders.
std::optional<std::uint64_t> size_of_theme_folder(const std::string& name) {
    if (name == "scalable") return std::numeric_limits<std::uint64_t>::max();
    const auto x = name.find('x');
    if (x == std::string::npos) return std::nullopt;
    const auto at = name.find('@', x);
    const auto width = shared::parse_u64(std::string_view(name).substr(0, x));
    const auto height = shared::parse_u64(std::string_view(name).substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1));
    const auto scale = at == std::string::npos ? std::optional<std::uint64_t>(1) : shared::parse_u64(std::string_view(name).substr(at + 1));
    if (!width || !height || !scale || *width > 1'000'000 || *scale > 100) return std::nullopt;
    return *width * *scale;
}

/// The first file named `name` plus an icon extension in `dir` (or `name` itself when it
/// already carries one, as some older entries write it).
std::optional<fs::path> icon_in(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    for (const auto* extension : icon_extensions) {
        if (name.ends_with(extension) && fs::is_regular_file(dir / name, ec)) return dir / name;
    }
    for (const auto* extension : icon_extensions) {
        auto candidate = dir / (std::string(name) + extension);
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

IconFolders icon_folders_from_env() {
    IconFolders folders;
    if (auto home = shared::env_bytes("HOME"); home && !home->empty()) folders.theme_bases.push_back(fs::path(*home) / ".icons");
    for (const auto& dir : xdg_data_search_path()) folders.theme_bases.push_back(dir / "icons");
    folders.pixmaps.emplace_back("/usr/share/pixmaps");
    return folders;
}

std::optional<fs::path> find_icon_file(std::string_view icon, const IconFolders& folders) {
    std::error_code ec;
    if (icon.empty()) return std::nullopt;
    if (icon.starts_with('/')) return fs::is_regular_file(icon, ec) ? std::optional<fs::path>(icon) : std::nullopt;
    // A name is a file name, never a path into some other folder.
    if (icon.find('/') != std::string_view::npos) return std::nullopt;

    std::optional<fs::path> best;
    std::uint64_t best_size = 0;
    for (const auto& base : folders.theme_bases) {
        fs::directory_iterator it(base / "hicolor", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const auto size = size_of_theme_folder(it->path().filename().string());
            if (!size || (best && *size <= best_size)) continue;
            if (auto file = icon_in(it->path() / "apps", icon)) best = std::move(file), best_size = *size;
        }
        ec.clear();
    }
    if (best) return best;
    for (const auto& dir : folders.pixmaps) {
        if (auto file = icon_in(dir, icon)) return file;
    }
    return std::nullopt;
}

}  // namespace platform
