#pragma once

#include "sync_server/response.hpp"
#include "sync_server/store_limits.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sync_server {

/// Why a text could not be read as responses: not JSON at all (`syntax`), or JSON of the
/// wrong shape (`shape`), whose description starts with the path of the offending member,
/// such as "responses[0].confidence: invalid type: floating point `2.5`, expected u32", or
/// more records than one request may carry (`too_many`).
struct ResponseReadError {
    enum class Kind { syntax, shape, too_many };
    Kind kind = Kind::syntax;
    std::string description;
};

/// Reads the body of a sync request: an object whose optional member `responses` is an array
/// of records; other members are ignored, `responses` given twice is an error.
/// Records: members given as null are absent, unknown members are ignored, a known member
/// given twice or a number of the wrong kind makes the record (and the whole text) unreadable.
/// The text is read in one pass; the first problem in text order is the one reported.
/// Reading stops at the first record past `limits.records_per_sync`, and a free-form value
/// nested deeper than `limits.value_depth` is of the wrong shape.
[[nodiscard]] std::expected<std::vector<Response>, ResponseReadError> read_sync_request(std::string_view text,
                                                                                        const StoreLimits& limits = {});

/// Reads a stored list of records (the content of responses.json) by the same rules, without
/// the limits of a request: what an earlier version stored stays readable.
[[nodiscard]] std::expected<std::vector<Response>, ResponseReadError> read_response_list(std::string_view text);

}  // namespace sync_server
