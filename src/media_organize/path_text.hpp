#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace media_organize {

// Path texts are handled as text here because the organizer reports them as text and judges
// files by the text (categories, duplicate markers); these follow the usual component rules:
// repeated and trailing separators and "." components do not make names.

/// The last component of a path, or nothing (for "", "/", or a path ending in "..").
[[nodiscard]] std::optional<std::string_view> file_name_of(std::string_view path) noexcept;

/// The path without its last component and the separators before it: "/a/b" → "/a",
/// "/a" → "/", "a" → "" (the current folder). Nothing for "" or "/".
[[nodiscard]] std::optional<std::string_view> parent_of(std::string_view path) noexcept;

/// The part of a file name after its last dot, when something precedes that dot
/// ("a.b.mp3" → "mp3", ".hidden" → nothing, "x." → "").
[[nodiscard]] std::optional<std::string_view> extension_of(std::string_view name) noexcept;

/// The file name without its last extension and its dot.
[[nodiscard]] std::string_view stem_of(std::string_view name) noexcept;

/// A path text with a NUL byte cannot be handed to the system: the system would read only the
/// part before it, a different path. Such texts are refused wherever they come in.
[[nodiscard]] constexpr bool has_nul_byte(std::string_view path) noexcept { return path.find('\0') != std::string_view::npos; }

/// A folder path as the extension writes it: a leading "~" (and one "/" after it) stands for
/// the home folder (HOME, else USERPROFILE, else "."); anything else is taken as it is.
/// The only error is "missing path" for empty text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_user_path(std::string_view text);

}  // namespace media_organize
