#pragma once

#include <filesystem>
#include <string>

namespace orvane {

/// What an MCP client (a desktop assistant) needs in its configuration to start this program's
/// tool server: an `mcpServers` entry whose command is `program` with the argument "--mcp", as
/// two-space indented JSON ready to paste.
[[nodiscard]] std::string mcp_client_config(const std::filesystem::path& program);

}  // namespace orvane
