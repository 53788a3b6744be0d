#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace mcp_server {

/// Version-7 UUIDs (RFC 9562): 48 bits of Unix milliseconds, then a 12-bit counter in the
/// rand_a field, then 62 random bits, all from the operating system's random source. Within
/// one generator the values strictly increase, even when the clock stands still or steps back.
class Uuid7Generator {
public:
    /// The next UUID in lower-case hyphenated form, for the time `unix_ms`; the error is the
    /// system's description when no random bytes could be had.
    [[nodiscard]] std::expected<std::string, std::string> next(std::uint64_t unix_ms);

private:
    std::uint64_t last_ms_ = 0;
    std::uint16_t counter_ = 0;
    bool started_ = false;
};

/// The process-wide generator (the tool server is single-threaded).
[[nodiscard]] Uuid7Generator& process_uuid7();

}  // namespace mcp_server
