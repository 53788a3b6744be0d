#include "shared/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace shared {
namespace {

std::tm utc_parts(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    return parts;
}

std::string date_time(std::int64_t seconds) {
    const std::tm parts = utc_parts(seconds);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                       parts.tm_min, parts.tm_sec);
}

}  // namespace

UnixTime to_unix_time(SystemTime t) noexcept {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    auto seconds = since / 1'000'000'000;
    auto nanos = since % 1'000'000'000;
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= 1;
    }
    return {seconds, static_cast<std::uint32_t>(nanos)};
}

std::string compact_utc_stamp(std::int64_t seconds) {
    const std::tm parts = utc_parts(seconds);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                       parts.tm_min, parts.tm_sec);
}

std::string rfc3339_millis_z(UnixTime t) { return fmt::format("{}.{:03}Z", date_time(t.seconds), t.nanos / 1'000'000); }

std::string rfc3339_offset(UnixTime t) {
    std::string fraction;
    if (t.nanos == 0) {
    } else if (t.nanos % 1'000'000 == 0) {
        fraction = fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
        fraction = fmt::format(".{:06}", t.nanos / 1'000);
    } else {
        fraction = fmt::format(".{:09}", t.nanos);
    }
    return fmt::format("{}{}+00:00", date_time(t.seconds), fraction);
}

std::uint32_t subsec_nanos_now() noexcept {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000);
}

}  // namespace shared
