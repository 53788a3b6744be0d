#include "mcp_server/tool_descriptor.hpp"

namespace mcp_server {

shared::Json save_chat_tool_descriptor() {
    using shared::Json;
    const auto text = [](const char* description) { return Json{{"type", "string"}, {"description", description}}; };
    return Json{
        {"name", save_chat_tool_name},
        {"description",
         "Save this conversation (or a portion of it) into the user's Orvane Kestrine brain as a searchable Memory. "
         "Use when the user asks to remember, save, or archive the chat. Pass the content to keep as Markdown."},
        {"inputSchema",
         {{"type", "object"},
          {"required", Json::array({"title", "content"})},
          {"properties",
           {{"title", text("Short, descriptive title for this memory.")},
            {"content", text("The chat content to save, as Markdown.")},
            {"abstract", text("Optional one-line summary shown in search results. Auto-derived from content if omitted.")},
            {"tags", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Optional tags to file it under."}}},
            {"source", text("Origin label. Defaults to \"claude\".")}}}}},
    };
}

}  // namespace mcp_server
