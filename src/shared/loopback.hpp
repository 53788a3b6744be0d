#pragma once

#include "shared/fd.hpp"

#include <chrono>
#include <cstdint>
#include <expected>

namespace shared {

/// Why a connection to a loopback port did not stand.
enum class LoopbackFailure {
    no_socket,  ///< this process could not make a socket of its own: nothing was learnt
    refused,    ///< the system refused the connection: nothing listens there
    no_answer   ///< the connection was not accepted before the deadline
};

/// Connects to 127.0.0.1:`port`, waiting until `deadline` at most: anything may listen on a
/// loopback port, and a listener whose queue is full leaves a connect hanging. The socket is
/// non-blocking and closed on exec (the GUI thread and the bridge start children).
[[nodiscard]] std::expected<UniqueFd, LoopbackFailure> connect_loopback(std::uint16_t port, std::chrono::steady_clock::time_point deadline);

}  // namespace shared
