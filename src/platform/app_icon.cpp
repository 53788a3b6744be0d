#include "platform/app_icon_sides.hpp"
#include "platform/apps.hpp"

namespace platform {

std::expected<std::string, std::string> app_icon_png(std::string_view target, Os os) {
    return os == Os::macos ? mac_app_icon_png(target) : linux_app_icon_png(target);
}

}  // namespace platform
