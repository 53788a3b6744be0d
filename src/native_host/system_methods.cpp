#include "native_host/system_methods.hpp"

#include "platform/os.hpp"
#include "shared/time.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace native_host {

std::string ping_token(std::uint32_t subsec_nanos, std::uint32_t pid) { return fmt::format("{:08x}{:08x}", subsec_nanos, pid); }

shared::Json ping() {
    return shared::Json{
        {"platform", platform::os_name(platform::native_os)},
        {"token", ping_token(shared::subsec_nanos_now(), static_cast<std::uint32_t>(::getpid()))},
        {"version", helper_version},
    };
}

}  // namespace native_host
