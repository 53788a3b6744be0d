#pragma once

#include "shared/json/json.hpp"

#include <string_view>

namespace fuzz_support {

/// Checks one bridge reply body: a JSON object with a boolean `ok`, then `result` (success)
/// or a non-empty text `error` (failure), never both, and at most an unsigned `id` besides.
/// Aborts with the reason otherwise. Returns the parsed reply.
shared::Json check_bridge_reply(std::string_view body);

/// Splits a stream of native-messaging frames (4-byte native-order length, then the body)
/// and checks each body with `check_bridge_reply`. A cut-off frame aborts. Returns how many
/// frames there were.
std::size_t check_bridge_frames(std::string_view stream);

}  // namespace fuzz_support
