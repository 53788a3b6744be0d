#pragma once

#include "brain_store/brain_store.hpp"
#include "mcp_server/tools.hpp"
#include "shared/json/json.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace mcp_server {

/// Longest line served (8 MiB). A save must also fit in one browser message (1 MiB), so no
/// real request comes near it; a longer line is skipped without ever being held whole.
inline constexpr std::size_t line_cap = 8 * 1024 * 1024;

/// Serves MCP (JSON-RPC 2.0, one message per line) on standard input and output until input
/// ends or cannot be read, or output cannot be written. A line that is not UTF-8 or not JSON,
/// or longer than `line_cap`, is logged and skipped. Standard output carries replies only;
/// diagnostics go to standard error with the prefix "[orvane-mcp] ".
void run();

/// What one request gets: at most one reply, and the work it left for after that reply is
/// written (the index of the brain store a tool saved or scanned), which the loop then runs.
struct Answer {
    std::optional<shared::Json> reply;
    brain_store::IndexJob after_reply;
};

/// One request in, its answer out.
using Handler = Answer (*)(const shared::Json& request);

/// `run` on any pair of descriptors.
void serve(int in_fd, int out_fd);

/// `serve` with any handler. An exception thrown while one request is
/// handled is answered as -32603 "internal error" (when the request has an id) and the loop goes on.
void serve(int in_fd, int out_fd, Handler handler);

/// What the server remembers of its client between requests: the protocol revision the last
/// `initialize` agreed, which decides the members of tools and results it is shown.
struct Session {
    Revision revision = default_revision;
};

/// `initialize`, `ping`, `tools/list` and `tools/call` are answered; other methods get -32601.
/// A request without an id is a notification: it gets no reply and runs nothing. An id given
/// as null is an id.
[[nodiscard]] Answer handle(Session& session, const shared::Json& request);

/// `handle` with the process's one session.
[[nodiscard]] Answer handle(const shared::Json& request);

/// {`id`, `jsonrpc`: "2.0", `result`}; an absent id is written as null.
[[nodiscard]] shared::Json result(const std::optional<shared::Json>& id, shared::Json value);

/// {`error`: {`code`, `message`}, `id`, `jsonrpc`: "2.0"}; an absent id is written as null.
[[nodiscard]] shared::Json error(const std::optional<shared::Json>& id, int code, std::string_view message);

}  // namespace mcp_server
