#include "platform/socket_owner.hpp"

#include "shared/fd.hpp"

#if defined(__linux__)
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#elif defined(__APPLE__)
#include <arpa/inet.h>
#include <libproc.h>
#include <netinet/in.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <cstring>
#include <vector>
#endif

namespace platform {
namespace {

#if defined(__linux__)

// The kernel's TCP states, as the socket table numbers them.
constexpr unsigned tcp_time_wait = 6;
constexpr unsigned tcp_listen = 10;

/// One socket of the table: family, local and remote end, state, owner and inode (0 for a
/// socket no process holds any more: a closed connection's remains).
struct TableRow {
    int family = AF_INET;
    std::array<std::uint8_t, 16> local{};
    std::uint16_t local_port = 0;
    std::array<std::uint8_t, 16> remote{};
    std::uint16_t remote_port = 0;
    unsigned state = 0;
    uid_t uid = 0;
    std::uint64_t inode = 0;
};

std::array<std::uint8_t, 16> widened(const Ipv4Address& address) {
    std::array<std::uint8_t, 16> out{};
    std::memcpy(out.data(), address.data(), 4);
    return out;
}

/// A live socket some process holds, with the owner it reports.
SocketOwner owner_of(const TableRow& row) {
    if (row.inode == 0 || row.state == tcp_time_wait) return {SocketOwner::Kind::none, 0};
    return {SocketOwner::Kind::user, row.uid};
}

TableRow row_of(int family, const inet_diag_msg& message) {
    TableRow row;
    row.family = family;
    std::memcpy(row.local.data(), message.id.idiag_src, family == AF_INET ? 4 : 16);
    std::memcpy(row.remote.data(), message.id.idiag_dst, family == AF_INET ? 4 : 16);
    row.local_port = ntohs(message.id.idiag_sport);
    row.remote_port = ntohs(message.id.idiag_dport);
    row.state = message.idiag_state;
    row.uid = message.idiag_uid;
    row.inode = message.idiag_inode;
    return row;
}

/// Sends one sock_diag request and hands every socket answered to `visit`. False when the
/// exchange itself failed (no netlink here); "no such socket" is an answer.
template <class Visit>
bool diag_exchange(const inet_diag_req_v2& request, bool dump, Visit&& visit) {
    shared::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return false;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 body;
    } message{};
    message.head.nlmsg_len = sizeof message;
    message.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.head.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.body = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message)) {
        return false;
    }
    alignas(nlmsghdr) char buffer[32 * 1024];
    for (;;) {
        const auto received = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return false;
        int left = static_cast<int>(received);
// The kernel's walking macros compare its unsigned lengths with the int they take.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare"
#endif
        for (auto* head = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(head, left); head = NLMSG_NEXT(head, left)) {
            if (head->nlmsg_type == NLMSG_DONE) return true;
            if (head->nlmsg_type == NLMSG_ERROR) {
                if (head->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return false;
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
                return error->error == -ENOENT;
            }
            if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY && head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                visit(*static_cast<const inet_diag_msg*>(NLMSG_DATA(head)));
            }
        }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
        // A single socket is answered in one message, without an end marker.
        if (!dump) return true;
    }
}

/// The rows of /proc/net/tcp or tcp6, for a system whose netlink is closed to us.
template <class Visit>
bool proc_table(int family, Visit&& visit) {
    std::ifstream table(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    if (!table) return false;
    // An address is the kernel's words of the address printed in hex as they lie in memory,
    // so copying each parsed word back gives the bytes in network order.
    const auto address = [](std::string_view text, std::array<std::uint8_t, 16>& out, std::uint16_t& port) {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos || colon % 8 != 0 || colon > 32) return false;
        for (std::size_t word = 0; word * 8 < colon; ++word) {
            std::uint32_t value = 0;
            const auto* begin = text.data() + word * 8;
            if (std::from_chars(begin, begin + 8, value, 16).ec != std::errc{}) return false;
            std::memcpy(out.data() + word * 4, &value, 4);
        }
        const auto* begin = text.data() + colon + 1;
        return std::from_chars(begin, text.data() + text.size(), port, 16).ec == std::errc{};
    };
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, timeout;
        TableRow row;
        row.family = family;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> row.uid >> timeout >> row.inode)) continue;
        if (!address(local, row.local, row.local_port) || !address(remote, row.remote, row.remote_port)) continue;
        if (std::from_chars(state.data(), state.data() + state.size(), row.state, 16).ec != std::errc{}) continue;
        visit(row);
    }
    return true;
}

/// Addresses a listener holding `port` of 127.0.0.1 may have: the loopback address itself or
/// every address, in IPv4 or (mapped or dual-stack) in IPv6.
bool covers_loopback(const TableRow& row) {
    constexpr std::array<std::uint8_t, 4> loopback{127, 0, 0, 1};
    const std::array<std::uint8_t, 16> none{};
    if (row.family == AF_INET) {
        return std::memcmp(row.local.data(), loopback.data(), 4) == 0 || std::memcmp(row.local.data(), none.data(), 4) == 0;
    }
    if (row.local == none) return true;
    constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(row.local.data(), mapped.data(), 12) == 0 &&
           (std::memcmp(row.local.data() + 12, loopback.data(), 4) == 0 || std::memcmp(row.local.data() + 12, none.data(), 4) == 0);
}

#endif

}  // namespace

#if defined(__linux__)

SocketOwner loopback_peer_owner(const Ipv4Address& local_address, std::uint16_t local_port, const Ipv4Address& peer_address,
                                std::uint16_t peer_port) {
    // The peer's socket has the peer's end as its local end.
    TableRow wanted;
    wanted.local = widened(peer_address);
    wanted.local_port = peer_port;
    wanted.remote = widened(local_address);
    wanted.remote_port = local_port;
    SocketOwner found{SocketOwner::Kind::none, 0};
    const auto consider = [&](const TableRow& row) {
        if (row.local != wanted.local || row.local_port != wanted.local_port || row.remote != wanted.remote ||
            row.remote_port != wanted.remote_port || row.state == tcp_listen) {
            return;
        }
        found = owner_of(row);
    };

    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons(peer_port);
    request.id.idiag_dport = htons(local_port);
    std::memcpy(request.id.idiag_src, peer_address.data(), 4);
    std::memcpy(request.id.idiag_dst, local_address.data(), 4);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (diag_exchange(request, false, [&](const inet_diag_msg& message) { consider(row_of(AF_INET, message)); })) return found;
    if (proc_table(AF_INET, consider)) return found;
    return {};
}

SocketOwner loopback_listener_owner(std::uint16_t port) {
    SocketOwner found{SocketOwner::Kind::none, 0};
    const auto consider = [&](const TableRow& row) {
        if (found.kind == SocketOwner::Kind::user || row.state != tcp_listen || row.local_port != port || !covers_loopback(row)) return;
        found = owner_of(row);
    };
    for (const int family : {AF_INET, AF_INET6}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = static_cast<std::uint8_t>(family);
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = 1u << tcp_listen;
        request.id.idiag_sport = htons(port);
        if (diag_exchange(request, true, [&](const inet_diag_msg& message) { consider(row_of(family, message)); })) continue;
        // A system without IPv6 has no tcp6 table: nothing listens there.
        if (!proc_table(family, consider) && family == AF_INET) return {};
    }
    return found;
}

#elif defined(__APPLE__)

namespace {

/// Walks the TCP sockets of every process this user may inspect, calling `match` for each;
/// `match` returns true to stop at that socket. The owner is then that process's user; a
/// socket not found while some processes could not be inspected (other users' processes,
/// unless we are root) means the system cannot tell.
template <class Match>
SocketOwner find_tcp_socket(Match&& match) {
    const int wanted = ::proc_listallpids(nullptr, 0);
    if (wanted <= 0) return {};
    std::vector<pid_t> pids(static_cast<std::size_t>(wanted) + 64);
    const int count = ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (count <= 0) return {};
    bool hidden = false;
    for (int i = 0; i < count && static_cast<std::size_t>(i) < pids.size(); ++i) {
        const pid_t pid = pids[static_cast<std::size_t>(i)];
        const int bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
        if (bytes <= 0) {
            hidden = true;
            continue;
        }
        std::vector<proc_fdinfo> fds(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo) + 16);
        const int listed = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
        if (listed <= 0) {
            hidden = true;
            continue;
        }
        for (std::size_t f = 0; f < static_cast<std::size_t>(listed) / sizeof(proc_fdinfo); ++f) {
            if (fds[f].proc_fdtype != PROX_FDTYPE_SOCKET) continue;
            socket_fdinfo info{};
            if (::proc_pidfdinfo(pid, fds[f].proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) != static_cast<int>(sizeof info)) continue;
            if (info.psi.soi_kind != SOCKINFO_TCP || !match(info.psi.soi_proto.pri_tcp)) continue;
            proc_bsdinfo process{};
            if (::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &process, sizeof process) != static_cast<int>(sizeof process)) return {};
            return {SocketOwner::Kind::user, process.pbi_uid};
        }
    }
    if (hidden) return {};
    return {SocketOwner::Kind::none, 0};
}

bool ipv4_is(const in4in6_addr& address, const Ipv4Address& wanted) {
    return (address.i46a_addr4.s_addr == 0 && wanted == Ipv4Address{}) || std::memcmp(&address.i46a_addr4.s_addr, wanted.data(), 4) == 0;
}

}  // namespace

SocketOwner loopback_peer_owner(const Ipv4Address& local_address, std::uint16_t local_port, const Ipv4Address& peer_address,
                                std::uint16_t peer_port) {
    return find_tcp_socket([&](const tcp_sockinfo& tcp) {
        const auto& in = tcp.tcpsi_ini;
        return (in.insi_vflag & INI_IPV4) != 0 && ntohs(static_cast<std::uint16_t>(in.insi_lport)) == peer_port &&
               ntohs(static_cast<std::uint16_t>(in.insi_fport)) == local_port && ipv4_is(in.insi_laddr.ina_46, peer_address) &&
               ipv4_is(in.insi_faddr.ina_46, local_address);
    });
}

SocketOwner loopback_listener_owner(std::uint16_t port) {
    return find_tcp_socket([&](const tcp_sockinfo& tcp) {
        return tcp.tcpsi_state == TSI_S_LISTEN && ntohs(static_cast<std::uint16_t>(tcp.tcpsi_ini.insi_lport)) == port;
    });
}

#else

SocketOwner loopback_peer_owner(const Ipv4Address&, std::uint16_t, const Ipv4Address&, std::uint16_t) { return {}; }
SocketOwner loopback_listener_owner(std::uint16_t) { return {}; }

#endif

}  // namespace platform
