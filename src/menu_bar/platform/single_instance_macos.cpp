// On macOS, LaunchServices brings a running bundle forward instead of starting it again, so a
// start that reaches the program is the only one.
#include "menu_bar/platform/single_instance.hpp"

namespace menu_bar::platform {

std::expected<std::unique_ptr<InstanceClaim>, RunningCopy> claim_single_instance(std::string_view, ActivateRunning, std::function<void()>) {
    return std::make_unique<InstanceClaim>();
}

}  // namespace menu_bar::platform
