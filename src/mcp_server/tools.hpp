#pragma once

#include "brain_store/brain_store.hpp"
#include "shared/json/json.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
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

inline constexpr std::string_view save_chat_tool_name = "save_chat_to_brain";

/// What a tool answers: a text every client reads and, for a tool with an output schema, the
/// same result as a value (the text is its serialised form).
struct ToolOutcome {
    std::string text;
    std::optional<shared::Json> structured;
    bool is_error = false;
    /// Work the tool left for after the reply is written (the index of the store it saved or
    /// scanned).
    brain_store::IndexJob index_job;

    [[nodiscard]] static ToolOutcome failure(std::string text) { return ToolOutcome{std::move(text), std::nullopt, true, {}}; }
    /// A value and its text.
    [[nodiscard]] static ToolOutcome value(shared::Json structured, brain_store::IndexJob index_job = {});
};

/// How a tool behaves, as clients are told it (the hints of tool annotations).
enum class ToolEffect {
    reads,              ///< reads the brain, changes nothing
    files_idempotently  ///< adds to the brain; the same call again adds nothing
};

/// One row of the tool table: everything `tools/list` says of a tool and what `tools/call` runs.
struct ToolSpec {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    shared::Json (*input_schema)();
    shared::Json (*output_schema)();  ///< nullptr: the tool answers text alone
    ToolEffect effect;
    ToolOutcome (*call)(const shared::Json& arguments);
};

/// The tools, in the order `tools/list` gives them.
[[nodiscard]] std::span<const ToolSpec> tool_table();
[[nodiscard]] const ToolSpec* find_tool(std::string_view name);

/// A tool as a client of `revision` is shown it: only members that revision defines.
[[nodiscard]] shared::Json tool_descriptor(const ToolSpec& tool, Revision revision);

/// A `tools/call` result as a client of `revision` reads it.
[[nodiscard]] shared::Json tool_result(const ToolOutcome& outcome, Revision revision);

}  // namespace mcp_server
