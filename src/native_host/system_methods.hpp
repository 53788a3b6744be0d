#pragma once

#include "shared/json/json.hpp"
#include "shared/version.hpp"

#include <cstdint>
#include <string>

namespace native_host {

/// "ping": `platform`, `version` and a fresh `token` naming this call and this process.
[[nodiscard]] shared::Json ping();

/// "systemInfo": `freeDiskBytes` of the home folder's volume, `platform`, `totalRamBytes`;
/// facts that cannot be told are 0.
[[nodiscard]] shared::Json system_info();

/// Eight lowercase hex digits of the clock's sub-second nanoseconds, then eight of the pid.
[[nodiscard]] std::string ping_token(std::uint32_t subsec_nanos, std::uint32_t pid);

}  // namespace native_host
