#pragma once

#include "shared/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sync_server {

/// One answer sent by a client. Every member is optional; members keep this order in memory
/// and in responses.json.
struct Response {
    std::optional<std::string> probe_id;
    std::optional<std::string> probe_text;
    std::optional<std::string> probe_category;
    std::optional<std::string> probe_source;
    std::optional<double> value;
    std::optional<bool> skipped;
    std::optional<std::uint32_t> confidence;
    std::optional<std::string> created_at;
    std::optional<shared::Json> probeV2;  ///< the client's pair block; its `pair_id` drives `pair_position`
    std::optional<std::uint32_t> primary_dim;
    std::optional<shared::Json> dimension_weights;
    std::optional<std::uint32_t> pair_position;  ///< 1 for a pair's first stored answer, 2 after
};

}  // namespace sync_server
