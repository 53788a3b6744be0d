// The sync API's connection handling on arbitrary bytes from a client: request heads, bodies
// (chunked or not), pipelining, the Host and Origin rules and the sync request's records, all
// through a real server on a loopback port in this process. The input is sent on one
// connection and the sending side is closed; the server must then answer with complete HTTP
// responses only, at most one for each request, and close the connection in time. "7337" in
// the input stands for the server's port, so that seeds can carry a valid Host.

#include "shared/fd.hpp"
#include "support/fixture.hpp"
#include "sync_server/runtime.hpp"
#include "sync_server/server.hpp"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

/// Restarted now and then with an empty data folder, so responses.json stays small.
struct LiveServer {
    sync_server::Runtime runtime;
    std::unique_ptr<sync_server::SyncServer> server;

    LiveServer() {
        const auto folder = fuzz_support::Fixture::get().root() / "sync-api";
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        sync_server::ServerOptions options;
        options.data_dir = folder;
        options.port = 0;
        options.timeouts = {.header = 2s, .body = 2s, .write = 2s, .drain = 500ms};
        auto started = sync_server::SyncServer::start(runtime, options);
        if (!started) fuzz_support::fail(fmt::format("the sync server did not start: {}", started.error()));
        server = std::move(*started);
    }
};

struct RequestsSent {
    /// Whether each request, in order, is a HEAD (whose answer has no body), counting a last
    /// request whose head arrived whole even though its body did not: the server may answer
    /// that one (a refusal) without waiting for the body.
    std::vector<bool> heads;
    std::size_t complete = 0;  // requests that arrived whole
};

RequestsSent requests_in(std::string_view input) {
    RequestsSent sent;
    while (!input.empty()) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(1u << 20);
        parser.body_limit(64u << 20);
        parser.eager(true);
        boost::beast::error_code error;
        const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), error);
        if (parser.is_header_done()) sent.heads.push_back(parser.get().method() == http::verb::head);
        if (error || !parser.is_done()) break;
        ++sent.complete;
        input.remove_prefix(used);
    }
    return sent;
}

/// The answers as complete HTTP responses; aborts on anything else. Returns how many.
std::size_t check_responses(std::string_view output, const std::vector<bool>& heads) {
    std::size_t final_answers = 0;
    while (!output.empty()) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(64u << 20);
        parser.eager(true);
        if (final_answers < heads.size() && heads[final_answers]) parser.skip(true);
        boost::beast::error_code error;
        const std::size_t used = parser.put(boost::asio::buffer(output.data(), output.size()), error);
        if (error || !parser.is_done()) {
            fuzz_support::fail(fmt::format("an answer is not a complete HTTP response ({}): {}", error.message(), output.substr(0, 200)));
        }
        output.remove_prefix(used);
        if (parser.get().result_int() >= 200) ++final_answers;  // "100 Continue" is not an answer
    }
    return final_answers;
}

shared::UniqueFd connect_to(std::uint16_t port) {
    shared::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket) fuzz_support::fail(fmt::format("cannot make a socket: {}", std::strerror(errno)));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // libFuzzer's timeout alarm can interrupt a connect that waits for the server to accept;
        // the connection then completes on its own, so wait for it (bounded) instead of failing.
        int error = errno;
        if (error == EINTR) {
            pollfd ready{socket.get(), POLLOUT, 0};
            int polled = 0;
            do {
                polled = ::poll(&ready, 1, 10'000);
            } while (polled < 0 && errno == EINTR);
            socklen_t size = sizeof error;
            if (polled == 1 && ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                error = 0;
            } else if (polled == 0) {
                error = ETIMEDOUT;
            }
        }
        if (error != 0) {
            fuzz_support::fail(fmt::format("the sync server no longer accepts connections: {}", std::strerror(error)));
        }
    }
    // Closed with a reset rather than kept in TIME_WAIT: hundreds of connections a second
    // would otherwise use up the local ports within a minute.
    const linger abort_on_close{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    return socket;
}

/// Sends everything (while reading, so that neither side blocks the other), closes the
/// sending side, and reads until the server closes. Aborts when the server keeps the
/// connection open for long.
std::string exchange(int socket, std::string_view request) {
    std::string received;
    bool sending = true;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        if (sending && request.empty()) {
            ::shutdown(socket, SHUT_WR);
            sending = false;
        }
        pollfd watch{socket, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) fuzz_support::fail("the server kept the connection open for 10 s after the client finished");
        if (::poll(&watch, 1, static_cast<int>(left.count())) < 0) continue;
        if ((watch.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
            if (n > 0)
                request.remove_prefix(static_cast<std::size_t>(n));
            else
                request = {};  // the server stopped reading: an answer or a close follows
        }
        if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[65536];
            const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
            if (n <= 0) return received;  // closed (or reset after an answer)
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<LiveServer> live;
    static unsigned runs = 0;
    if (!live || ++runs % 1000 == 0) {
        live.reset();
        live = std::make_unique<LiveServer>();
    }
    const std::string request =
        fuzz_support::replace_all({reinterpret_cast<const char*>(data), size}, "7337", std::to_string(live->server->port()));
    const auto socket = connect_to(live->server->port());
    const std::string answers = exchange(socket.get(), request);
    const auto sent = requests_in(request);
    const std::size_t answered = check_responses(answers, sent.heads);
    // One more answer than whole requests: the refusal of an incomplete or malformed last one.
    if (answered > sent.complete + 1) fuzz_support::fail(fmt::format("{} answers for {} requests", answered, sent.complete));
    return 0;
}
