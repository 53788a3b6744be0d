// The tool table: one row per tool drives both `tools/list` and `tools/call`.
#include "mcp_server/tools.hpp"

#include "mcp_server/read_tools.hpp"
#include "mcp_server/save_chat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace mcp_server {
namespace {

using shared::Json;

Json text_property(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

Json save_input_schema() {
    return Json{{"type", "object"},
                {"required", Json::array({"title", "content"})},
                {"properties",
                 {{"title", text_property("Short, descriptive title for this memory.")},
                  {"content", text_property("The chat content to save, as Markdown.")},
                  {"abstract", text_property("Optional one-line summary shown in search results. Auto-derived from content if omitted.")},
                  {"tags", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Optional tags to file it under."}}},
                  {"source", text_property("Origin label. Defaults to \"claude\".")}}}};
}

ToolOutcome call_save(const Json& arguments) {
    auto [saved, index_job] = save_chat(arguments);
    if (!saved) return ToolOutcome::failure(fmt::format("Save failed: {}", saved.error()));
    return ToolOutcome{std::move(*saved), std::nullopt, false, std::move(index_job)};
}

const std::array<ToolSpec, 4> tools{{
    {save_chat_tool_name, "Save chat to brain",
     "Save this conversation (or a portion of it) into the user's Orvane Kestrine brain as a searchable Memory. "
     "Use when the user asks to remember, save, or archive the chat. Pass the content to keep as Markdown.",
     save_input_schema, nullptr, ToolEffect::files_idempotently, call_save},
    {"search_brain", "Search the brain",
     "Search the memories in the user's Orvane Kestrine brain (saved chats and archived items) for every word of a query, "
     "in any case, in titles, tags and content. Best matches first: more words in the title, then in the tags, then the "
     "newest. Each hit has its id (for read_memory), title, time, tags and a snippet around the first match. When more "
     "hits remain, pass nextCursor back as cursor, with the same query, for the next ones.",
     search_input_schema, search_output_schema, ToolEffect::reads, search_brain},
    {"read_memory", "Read a memory",
     "Read one memory of the user's Orvane Kestrine brain by its id (from search_brain or recent_memories): its title, "
     "time, tags and full content. A long content comes in parts: pass nextOffset back as offset for the next part.",
     read_input_schema, read_output_schema, ToolEffect::reads, read_memory},
    {"recent_memories", "Recent memories",
     "List the newest memories of the user's Orvane Kestrine brain, newest first: id, title, time, tags and abstract.", recent_input_schema,
     recent_output_schema, ToolEffect::reads, recent_memories},
}};

Json annotations(const ToolSpec& tool) {
    Json hints = {{"title", tool.title}, {"openWorldHint", false}};
    if (tool.effect == ToolEffect::reads) {
        hints["readOnlyHint"] = true;
    } else {
        hints["readOnlyHint"] = false;
        hints["destructiveHint"] = false;
        hints["idempotentHint"] = true;
    }
    return hints;
}

}  // namespace

ToolOutcome ToolOutcome::value(Json structured, brain_store::IndexJob index_job) {
    auto text = shared::dump_compact(structured);
    return ToolOutcome{text.value_or("{}"), std::move(structured), false, std::move(index_job)};
}

std::span<const ToolSpec> tool_table() { return tools; }

const ToolSpec* find_tool(std::string_view name) {
    const auto it = std::ranges::find(tools, name, &ToolSpec::name);
    return it == tools.end() ? nullptr : &*it;
}

Json tool_descriptor(const ToolSpec& tool, Revision revision) {
    Json out = {{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.input_schema()}};
    if (has_tool_annotations(revision)) out["annotations"] = annotations(tool);
    if (has_structured_output(revision)) {
        out["title"] = tool.title;
        if (tool.output_schema != nullptr) out["outputSchema"] = tool.output_schema();
    }
    return out;
}

Json tool_result(const ToolOutcome& outcome, Revision revision) {
    Json out = {{"content", Json::array({{{"type", "text"}, {"text", outcome.text}}})}};
    if (outcome.is_error) {
        out["isError"] = true;
    } else if (outcome.structured && has_structured_output(revision)) {
        out["structuredContent"] = *outcome.structured;
    }
    return out;
}

}  // namespace mcp_server
