#pragma once

#include "shared/json/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

/// One member of a record: its name in responses.json and in a sync request, and its slot. The
/// slot's type says how the member is read and written (a text, a float, a boolean, a u32, or a
/// free-form JSON value).
struct ResponseField {
    using Slot = std::variant<std::optional<std::string> Response::*, std::optional<double> Response::*, std::optional<bool> Response::*,
                              std::optional<std::uint32_t> Response::*, std::optional<shared::Json> Response::*>;
    std::string_view name;
    Slot slot;
};

/// Every member of a record, in the order they are written. The one list the reader and the
/// writer of records both follow.
inline constexpr std::array<ResponseField, 12> response_fields{{
    {"probe_id", &Response::probe_id},
    {"probe_text", &Response::probe_text},
    {"probe_category", &Response::probe_category},
    {"probe_source", &Response::probe_source},
    {"value", &Response::value},
    {"skipped", &Response::skipped},
    {"confidence", &Response::confidence},
    {"created_at", &Response::created_at},
    {"probeV2", &Response::probeV2},
    {"primary_dim", &Response::primary_dim},
    {"dimension_weights", &Response::dimension_weights},
    {"pair_position", &Response::pair_position},
}};

}  // namespace sync_server
