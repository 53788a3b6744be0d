#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>

namespace platform {

/// What the system tells about the owner of a loopback TCP socket.
struct SocketOwner {
    enum class Kind {
        user,        ///< the socket is owned by `uid`
        none,        ///< the system can tell, and no live socket of a user matches
        cannot_tell  ///< the system gives no means to learn the owner (or refused to)
    } kind = Kind::cannot_tell;
    uid_t uid = 0;
};

/// An IPv4 address in network byte order, as the socket API gives it.
using Ipv4Address = std::array<std::uint8_t, 4>;

/// The owner of the socket at the other end of a loopback connection this process accepted
/// on `local_address`:`local_port`, whose peer is `peer_address`:`peer_port`: the user whose
/// process made the connection. Linux: the kernel's socket table (sock_diag over netlink,
/// else /proc/net/tcp); a socket whose process has closed it has no owner there any more
/// ("none"). macOS: libproc's socket information of the processes this user may inspect, so
/// the owner is known when it is this user and "cannot tell" otherwise.
[[nodiscard]] SocketOwner loopback_peer_owner(const Ipv4Address& local_address, std::uint16_t local_port, const Ipv4Address& peer_address,
                                              std::uint16_t peer_port);

/// The owner of the TCP socket listening on `port` of the loopback address (or of every
/// address, IPv4 or IPv6), found the same way; "none" when nothing listens there.
[[nodiscard]] SocketOwner loopback_listener_owner(std::uint16_t port);

}  // namespace platform
