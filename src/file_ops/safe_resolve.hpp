#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace file_ops {

/// The folders of the home folder that file operations may touch, in the order they are tried
/// and named in errors.
inline constexpr std::array<std::string_view, 7> user_data_roots{"Desktop", "Documents", "Downloads", "Pictures",
                                                                 "Movies",  "Music",     "Public"};

/// Whether a path handed to `safe_resolve` must name something that is already there.
enum class Existence { required, may_be_new };

/// Expands a leading "~", makes the path absolute with every symbolic link resolved, and
/// refuses it unless it lies inside one of the user-data roots of HOME (compared component by
/// component, after resolution, so no link or ".." leads out). A new path may add one last
/// component to an existing folder. Nothing on disk changes.
[[nodiscard]] std::expected<std::filesystem::path, std::string> safe_resolve(std::string_view text, Existence existence);

/// `safe_resolve` for an existing item that an operation acts on as a whole (moves, trashes):
/// when the path's last component is a symbolic link, the item is the link itself, so only its
/// folder is resolved (and confined) and the link is kept as the last component. The roots
/// themselves are items no operation may take away: "cannot {verb} a user-data root: {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> safe_resolve_item(std::string_view text, std::string_view verb);

/// A path as text for results and errors: bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace file_ops
