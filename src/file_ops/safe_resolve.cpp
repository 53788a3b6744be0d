#include "file_ops/safe_resolve.hpp"

#include "shared/env.hpp"
#include "shared/files.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace file_ops {
namespace {

namespace fs = std::filesystem;

/// The path's components as the path itself means them: repeated and trailing separators and
/// "." components after the first say nothing, so "a/./b/" is a, b.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path) {
        if (part.empty() || (part == "." && !out.empty())) continue;
        out.push_back(part);
    }
    return out;
}

std::expected<fs::path, std::string> real_path(const fs::path& path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(shared::errno_description(errno));
    return fs::path(resolved.get());
}

std::expected<fs::path, std::string> expand_tilde(std::string_view text) {
    if (text != "~" && !text.starts_with("~/")) return fs::path(text);
    auto home = shared::required_home();
    if (!home) return std::unexpected(home.error());
    if (text == "~") return fs::path(*home);
    return fs::path(*home) / text.substr(2);
}

/// A new path is an existing folder plus one new name: "a/b/" and "a/b/." name b in a, while
/// "a/.." names no new entry at all.
std::expected<fs::path, std::string> resolve_new(const fs::path& expanded) {
    const auto parts = components(expanded);
    if (parts.empty() || parts.back() == expanded.root_directory() || parts.back() == expanded.root_path()) {
        return std::unexpected(fmt::format("path has no parent: {}", path_text(expanded)));
    }
    fs::path parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    const fs::path& leaf = parts.back();
    if (leaf == "." || leaf == "..") return std::unexpected(fmt::format("path has no leaf: {}", path_text(expanded)));
    auto resolved_parent = real_path(parent);
    if (!resolved_parent) {
        return std::unexpected(fmt::format("canonicalize parent {}: {}", path_text(parent), resolved_parent.error()));
    }
    return *resolved_parent / leaf;
}

bool begins_with(const std::vector<fs::path>& path, const std::vector<fs::path>& prefix) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::expected<void, std::string> confine(const fs::path& resolved) {
    auto home = shared::required_home();
    if (!home) return std::unexpected(home.error());
    const auto parts = components(resolved);
    for (const auto root : user_data_roots) {
        if (begins_with(parts, components(fs::path(*home) / root))) return {};
    }
    return std::unexpected(
        fmt::format("path is outside the allowed user-data roots ({}): {}", fmt::join(user_data_roots, ", "), path_text(resolved)));
}

bool is_root(const fs::path& resolved, const std::string& home) {
    const auto parts = components(resolved);
    return std::ranges::any_of(user_data_roots, [&](std::string_view root) { return parts == components(fs::path(home) / root); });
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return shared::utf8_lossy(path.native()); }

std::expected<std::filesystem::path, std::string> safe_resolve(std::string_view text, Existence existence) {
    if (text.empty()) return std::unexpected(std::string("path is empty"));
    // The system would read a path only up to a NUL and act on a different, shorter path.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("path contains a NUL character"));

    const auto expanded = expand_tilde(text);
    if (!expanded) return std::unexpected(expanded.error());

    struct stat info {};
    std::expected<fs::path, std::string> resolved;
    if (::stat(expanded->c_str(), &info) == 0) {
        resolved = real_path(*expanded);
        if (!resolved) return std::unexpected(fmt::format("canonicalize {}: {}", path_text(*expanded), resolved.error()));
    } else if (existence == Existence::required) {
        return std::unexpected(fmt::format("path does not exist: {}", path_text(*expanded)));
    } else {
        resolved = resolve_new(*expanded);
        if (!resolved) return resolved;
    }

    if (auto confined = confine(*resolved); !confined) return std::unexpected(confined.error());
    return resolved;
}

}  // namespace file_ops

namespace file_ops {

std::expected<std::filesystem::path, std::string> safe_resolve_item(std::string_view text, std::string_view verb) {
    const auto is_link = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    };
    std::expected<fs::path, std::string> resolved;
    const auto expanded = text.empty() || text.find('\0') != std::string_view::npos ? std::nullopt : std::optional(expand_tilde(text));
    if (expanded && *expanded && is_link(**expanded)) {
        // The link's own place: its folder resolved (and confined) like a new path's, the
        // link's name kept.
        resolved = resolve_new(**expanded);
        if (!resolved) return resolved;
        if (auto confined = confine(*resolved); !confined) return std::unexpected(confined.error());
    } else {
        resolved = safe_resolve(text, Existence::required);
        if (!resolved) return resolved;
    }
    auto home = shared::required_home();
    if (!home) return std::unexpected(home.error());
    if (is_root(*resolved, *home)) return std::unexpected(fmt::format("cannot {} a user-data root: {}", verb, path_text(*resolved)));
    return resolved;
}

}  // namespace file_ops
