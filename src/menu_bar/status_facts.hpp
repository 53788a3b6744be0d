#pragma once

#include <filesystem>
#include <string>

namespace menu_bar {

/// What the status window shows, gathered now, as a JSON object:
///   "version": the build's version;
///   "api": {"state": "serving" | "starting" | "elsewhere" | "blocked" | "down", "pill": short
///          text, "text": a sentence}: whether this process serves the API and, if not, why;
///   "store": the brain store's location and size (or that it does not exist yet);
///   "browsers": one sentence per browser with a manifest under our host name, whose program
///          it names and whether that program is still there.
///   "mcp": the `mcpServers` configuration an MCP client needs to start this copy's tool server
///          (absent when the program cannot tell where it is).
/// Asks the API port who holds it when this process does not: may take up to half a second.
[[nodiscard]] std::string status_facts();

/// What an MCP client (a desktop assistant) needs in its configuration to start this program's
/// tool server: an `mcpServers` entry whose command is `program` with the argument "--mcp", as
/// two-space indented JSON ready to paste.
[[nodiscard]] std::string mcp_client_config(const std::filesystem::path& program);

}  // namespace menu_bar
