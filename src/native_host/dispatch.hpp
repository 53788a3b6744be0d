#pragma once

#include "native_host/envelope.hpp"

namespace native_host {

/// Routes a request to its method by exact name and wraps the outcome in the envelope,
/// echoing the request's id. Never fails: unknown names and errors become error responses.
[[nodiscard]] Response dispatch(Request request);

}  // namespace native_host
