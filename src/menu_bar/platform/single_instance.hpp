#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace menu_bar::platform {

/// This copy's hold on being the application's one copy in the user's session; released when
/// the object goes (or the process ends).
class InstanceClaim {
public:
    virtual ~InstanceClaim() = default;
};

/// Whether a later start should bring the running copy's window forward.
enum class ActivateRunning { yes, no };

/// Another copy runs already.
struct RunningCopy {
    /// Empty when it was asked to bring its window forward (or was not to be asked); otherwise
    /// why asking it failed.
    std::string problem;
};

/// Claims the session-wide name `identifier` for this copy. When another copy holds it, asks
/// that copy (unless told not to) to bring its window forward and reports it. `on_activate`
/// runs on the GUI thread each time a later start asks this copy. Where the session offers no
/// way to claim a name, the claim holds nothing and every start runs on its own.
[[nodiscard]] std::expected<std::unique_ptr<InstanceClaim>, RunningCopy> claim_single_instance(std::string_view identifier,
                                                                                               ActivateRunning activate,
                                                                                               std::function<void()> on_activate);

}  // namespace menu_bar::platform
