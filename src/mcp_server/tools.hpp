#pragma once

#include "brain_store/brain_store.hpp"
#include "mcp_server/revision.hpp"
#include "shared/json/json.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mcp_server {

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
