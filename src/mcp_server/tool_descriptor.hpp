#pragma once

#include "shared/json.hpp"

#include <string_view>

namespace mcp_server {

inline constexpr std::string_view save_chat_tool_name = "save_chat_to_brain";

/// The one entry of `tools/list`.
[[nodiscard]] shared::Json save_chat_tool_descriptor();

}  // namespace mcp_server
