#include "shared/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace shared {
namespace {

/// A TCP socket closed on exec from the start where the system can; macOS has no
/// SOCK_CLOEXEC and sets it right after.
UniqueFd close_on_exec_socket() {
#ifdef SOCK_CLOEXEC
    return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    if (socket && ::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0) socket.reset();
    return socket;
#endif
}

}  // namespace

std::expected<UniqueFd, LoopbackFailure> connect_loopback(std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
    auto socket = close_on_exec_socket();
    if (!socket || ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK) != 0) {
        return std::unexpected(LoopbackFailure::no_socket);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return socket;
    // An interrupted connect goes on in the background, like one in progress.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(LoopbackFailure::refused);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(LoopbackFailure::no_answer);
        pollfd waiting{socket.get(), POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::unexpected(LoopbackFailure::no_answer);
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            return std::unexpected(LoopbackFailure::refused);
        }
        return socket;
    }
}

}  // namespace shared
