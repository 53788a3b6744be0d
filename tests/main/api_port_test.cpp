#include "main/api_port.hpp"

#include "shared/fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvane::PortHolder;

/// A loopback listener on a free port; with an answer, it accepts one connection, reads the
/// request and writes the answer; without one it never accepts.
class Listener {
public:
    explicit Listener(std::optional<std::string> answer = std::nullopt) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(fd_.get(), 4), 0);
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        if (answer) {
            server_ = std::thread([this, text = *answer] {
                shared::UniqueFd peer(::accept(fd_.get(), nullptr, nullptr));
                char request[1024];
                (void)::recv(peer.get(), request, sizeof request, 0);
                (void)::send(peer.get(), text.data(), text.size(), MSG_NOSIGNAL);
                // Held open: a holder that keeps the connection must not cost the whole limit.
                std::this_thread::sleep_for(300ms);
            });
        }
    }
    ~Listener() {
        if (server_.joinable()) server_.join();
    }
    [[nodiscard]] unsigned short port() const { return port_; }
    /// Stops listening, leaving the port free (for the "nobody" case).
    void close() { fd_ = shared::UniqueFd(); }

private:
    shared::UniqueFd fd_;
    unsigned short port_ = 0;
    std::thread server_;
};

std::string http(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

}  // namespace

TEST(ApiPort, TellsACopyOfThisProgramFromAnotherProgramAndFromNobody) {
    const std::string ours =
        R"({"ok":true,"paired":true,"probeCount":120,"responseCount":0,"timestamp":"2026-12-17T00:00:00Z","version":"0.2.1"})";
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        PortHolder::Kind kind;
        std::string version;
    } cases[] = {
        {"our status answer", http(ours), PortHolder::Kind::this_program, "0.2.1"},
        {"a JSON answer that is not ours", http(R"({"ok":true})"), PortHolder::Kind::another_program, ""},
        {"an error status", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", PortHolder::Kind::another_program, ""},
        {"a listener that never accepts", std::nullopt, PortHolder::Kind::another_program, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener(c.answer);
        const auto holder = orvane::who_holds_port(listener.port(), 1s);
        EXPECT_EQ(holder.kind, c.kind);
        EXPECT_EQ(holder.version, c.version);
    }
    Listener gone;
    const auto port = gone.port();
    gone.close();
    EXPECT_EQ(orvane::who_holds_port(port, 1s).kind, PortHolder::Kind::nobody);
}
