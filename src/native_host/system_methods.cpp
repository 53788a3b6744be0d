#include "native_host/system_methods.hpp"

#include "platform/machine_facts.hpp"
#include "platform/os.hpp"
#include "shared/env.hpp"
#include "shared/time.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace native_host {

std::string ping_token(std::uint32_t subsec_nanos, std::uint32_t pid) { return fmt::format("{:08x}{:08x}", subsec_nanos, pid); }

shared::Json ping() {
    return shared::Json{
        {"platform", platform::os_name(platform::native_os)},
        {"token", ping_token(shared::subsec_nanos_now(), static_cast<std::uint32_t>(::getpid()))},
        {"version", shared::version_text},
    };
}

shared::Json system_info() {
    return shared::Json{
        {"freeDiskBytes", platform::free_disk_bytes(shared::home_or_fallback())},
        {"platform", platform::os_name(platform::native_os)},
        {"totalRamBytes", platform::total_ram_bytes()},
    };
}

}  // namespace native_host
