#include "support/http_client.hpp"

// Asio in Boost 1.74 uses std::exchange and std::exception_ptr without including <utility>
// and <exception> itself.
#include <exception>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace test_support {
namespace {

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(error));
    }
    return fd;
}

}  // namespace

RawConnection::RawConnection(std::uint16_t port) : fd_(connect_loopback(port)) {}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string RawConnection::read_until_closed(std::chrono::milliseconds limit) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[16384];
    while (!peer_closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            peer_closed_ = true;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool RawConnection::closed_by_server(std::chrono::milliseconds limit) {
    (void)read_until_closed(limit);
    return peer_closed_;
}

HttpReply http_call(std::uint16_t port, const HttpCall& call) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // Beast's blocking reads have no deadline of their own: a server that never answers fails
    // the read after this long instead of hanging the test.
    const timeval timeout{30, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    http::request<http::string_body> request;
    request.method_string(call.method);
    request.target(call.target);
    request.version(11);
    const std::string host = call.host.value_or("127.0.0.1:" + std::to_string(port));
    if (!host.empty()) request.set(http::field::host, host);
    for (const auto& [name, value] : call.headers) request.set(name, value);
    if (call.body) {
        request.body() = *call.body;
        request.prepare_payload();
    }
    http::write(socket, request);

    boost::beast::flat_buffer buffer;
    for (;;) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        parser.skip(call.method == "HEAD");
        http::read(socket, buffer, parser);
        const auto& response = parser.get();
        if (response.result_int() / 100 == 1) continue;  // interim answers such as 100 Continue
        HttpReply reply;
        reply.status = response.result_int();
        for (const auto& field : response) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            reply.headers[name] = std::string(field.value());
        }
        reply.body = response.body();
        return reply;
    }
}

HttpReply http_get(std::uint16_t port, const std::string& target) { return http_call(port, HttpCall{.method = "GET", .target = target}); }

HttpReply http_post_json(std::uint16_t port, const std::string& target, const std::string& body) {
    return http_call(port, HttpCall{.method = "POST", .target = target, .headers = {{"Content-Type", "application/json"}}, .body = body});
}

}  // namespace test_support
