#pragma once

#include "native_host/envelope.hpp"

#include <span>
#include <string_view>

namespace native_host {

/// Whether an operation's error text is wrapped as "<method> failed: <text>".
enum class OnError { wrap, as_is };

/// One bridge method: its name, the call that takes the request's `args` (extracting what
/// the method needs), and how its errors are worded.
struct MethodRow {
    std::string_view name;
    OpResult (*call)(const Json& args);
    OnError on_error = OnError::wrap;
};

/// Every method of the bridge.
[[nodiscard]] std::span<const MethodRow> method_table() noexcept;

/// Routes a request to its method by exact name and wraps the outcome in the envelope,
/// echoing the request's id. Never fails: unknown names and errors become error responses.
[[nodiscard]] Response dispatch(Request request);

}  // namespace native_host
