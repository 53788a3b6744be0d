#pragma once

#include "shared/json.hpp"

#include <optional>
#include <string_view>

namespace mcp_server {

/// Serves MCP (JSON-RPC 2.0, one message per line) on standard input and output until input
/// ends, input cannot be read (or is not UTF-8), or output cannot be written. Standard output
/// carries replies only; diagnostics go to standard error with the prefix "[orvane-mcp] ".
void run();

/// `run` on any pair of descriptors.
void serve(int in_fd, int out_fd);

/// One request in, at most one reply out. `initialize`, `ping`, `tools/list` and `tools/call`
/// are answered even without an id (with id null); other methods get -32601 only when the
/// request has an id, and notifications get nothing.
[[nodiscard]] std::optional<shared::Json> handle(const shared::Json& request);

/// {`id`, `jsonrpc`: "2.0", `result`}; an absent id is written as null.
[[nodiscard]] shared::Json result(const std::optional<shared::Json>& id, shared::Json value);

/// {`error`: {`code`, `message`}, `id`, `jsonrpc`: "2.0"}; an absent id is written as null.
[[nodiscard]] shared::Json error(const std::optional<shared::Json>& id, int code, std::string_view message);

}  // namespace mcp_server
