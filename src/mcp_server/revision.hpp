#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace mcp_server {

/// The protocol revisions this server speaks, oldest first. A revision decides which members
/// of a tool and of its result a client is shown: only those its revision defines.
enum class Revision { r2024_11_05, r2025_03_26, r2025_06_18, r2025_11_25 };

inline constexpr std::array<std::string_view, 4> revision_names{"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

/// What a client that never said `initialize` is taken to speak: the first revision, whose
/// bytes every client reads.
inline constexpr Revision default_revision = Revision::r2024_11_05;
inline constexpr Revision newest_revision = Revision::r2025_11_25;

[[nodiscard]] constexpr std::string_view name_of(Revision revision) noexcept { return revision_names[static_cast<std::size_t>(revision)]; }

/// The revision named exactly so, or nothing.
[[nodiscard]] constexpr std::optional<Revision> revision_named(std::string_view name) noexcept {
    for (std::size_t i = 0; i < revision_names.size(); ++i) {
        if (revision_names[i] == name) return static_cast<Revision>(i);
    }
    return std::nullopt;
}

/// Tool `annotations` (behaviour hints, with a display title inside).
[[nodiscard]] constexpr bool has_tool_annotations(Revision revision) noexcept { return revision >= Revision::r2025_03_26; }

/// A tool's own `title`, its `outputSchema`, and `structuredContent` in its results.
[[nodiscard]] constexpr bool has_structured_output(Revision revision) noexcept { return revision >= Revision::r2025_06_18; }

}  // namespace mcp_server
