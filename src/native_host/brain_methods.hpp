#pragma once

#include "native_host/envelope.hpp"

namespace native_host {

/// The brain store's bridge methods: each takes what it needs from the request's `args`
/// (with the bridge's own texts for what is missing) and calls the store with typed values.
[[nodiscard]] OpResult brain_status(const Json& args);
[[nodiscard]] OpResult brain_keys(const Json& args);
[[nodiscard]] OpResult brain_pull(const Json& args);
[[nodiscard]] OpResult brain_push(const Json& args);

}  // namespace native_host
