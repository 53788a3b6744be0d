#pragma once

#include "shared/fd.hpp"

#include <cstdint>

namespace test_support {

/// A socket listening on 127.0.0.1:`port` (0: a free one) that never accepts: the kernel
/// completes connections and nothing is ever read or written, as with a program that is not
/// ours holding the port. Bound as our servers bind (SO_REUSEADDR), so that a connection of
/// an earlier test left in TIME_WAIT there does not count as a holder; only a listener does.
class LoopbackListener {
public:
    explicit LoopbackListener(std::uint16_t port);

    /// False when the port could not be taken (someone else listens there).
    [[nodiscard]] bool listening() const noexcept { return listening_; }
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

private:
    shared::UniqueFd fd_;
    bool listening_ = false;
    std::uint16_t port_ = 0;
};

}  // namespace test_support
