#include "media_organize/path_text.hpp"

#include "shared/env.hpp"

namespace media_organize {
namespace {

/// The path with trailing separators and trailing "." components removed; a lone "/" stays.
std::string_view without_trailing_noise(std::string_view path) noexcept {
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        if (path.size() >= 2 && path.ends_with("/.")) {
            path.remove_suffix(1);
            continue;
        }
        return path;
    }
}

}  // namespace

std::optional<std::string_view> file_name_of(std::string_view path) noexcept {
    path = without_trailing_noise(path);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

std::optional<std::string_view> parent_of(std::string_view path) noexcept {
    path = without_trailing_noise(path);
    if (path.empty() || path == "/" || path == ".") return std::nullopt;
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string_view();
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return path.substr(0, 1);
    return parent;
}

std::optional<std::string_view> extension_of(std::string_view name) noexcept {
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) noexcept {
    if (!extension_of(name)) return name;
    return name.substr(0, name.rfind('.'));
}

std::expected<std::filesystem::path, std::string> resolve_user_path(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("missing path"));
    if (!text.starts_with('~')) return std::filesystem::path(text);
    std::string_view rest = text.substr(1);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    // There is no lookup of other users' homes: "~music" is the folder "music" in ours.
    return shared::home_or_fallback() / std::filesystem::path(rest);
}

}  // namespace media_organize
