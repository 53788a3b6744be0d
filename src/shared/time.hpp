#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace shared {

using SystemTime = std::chrono::system_clock::time_point;

/// Seconds and nanoseconds since the Unix epoch (negative seconds for earlier times).
struct UnixTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;  ///< 0 to 999,999,999
};

[[nodiscard]] UnixTime to_unix_time(SystemTime t) noexcept;

/// RFC 3339 in UTC with milliseconds and "Z": 2026-12-16T06:49:06.123Z.
[[nodiscard]] std::string rfc3339_millis_z(UnixTime t);

/// RFC 3339 in UTC with the offset "+00:00" and as few fraction digits as keep the value
/// exact among 0, 3, 6 and 9: 2026-12-16T06:49:06+00:00, …06.5+00:00 is written …06.500+00:00.
[[nodiscard]] std::string rfc3339_offset(UnixTime t);

/// ISO 8601 basic format in UTC to the second, for file names: 20261214T085731Z.
[[nodiscard]] std::string compact_utc_stamp(std::int64_t seconds);

/// The current time's sub-second part in nanoseconds (0 before the epoch).
[[nodiscard]] std::uint32_t subsec_nanos_now() noexcept;

}  // namespace shared
