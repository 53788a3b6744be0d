/*
 * Checks how menu_bar::who_holds_port tells what listens on a loopback port. Each case starts a
 * Listener on a free port that either answers one connection with a fixed HTTP reply or never
 * accepts. The holder's kind and version must match the case. A port whose listener has closed
 * must read as nobody.
 */
#include "menu_bar/api_port.hpp"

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
using menu_bar::PortHolder;

/// A loopback listener on a free port; with an answer, it accepts one connection, reads the
/// request and writes the answer; without one it never accepts.
class Listener {
public:
    explicit Listener(std::optional<std::string> answer = std::nullopt) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // sin_port stays 0, so bind lets the kernel choose a free loopback port, which getsockname
        // then writes back into address.
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(fd_.get(), 4), 0);
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
        // The port comes back in network byte order; ntohs turns it into the number the test
        // passes on.
        port_ = ntohs(address.sin_port);
        if (answer) {
            // The thread takes its own copy of the answer and serves a single connection. It reads
            // at most 1024 bytes of the request with one recv and never parses them.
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
    // Joins the server thread before fd_ is destroyed, so the socket it accepts on stays open
    // while it runs. For an answering listener this waits out the 300 ms hold.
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

// Content-Length counts the body's bytes: for {"ok":true} it is 11.
std::string http(std::string_view body, std::string_view status = "200 OK") {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
}

// With a two-byte UTF-8 piece such as é, 40 repeats make 80 bytes but 40 characters. The expected
// cut keeps "1." and 30 of them, 32 characters in all.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The same status object as ours in the test, with only the version text swapped in.
std::string status_with_version(const std::string& version) {
    return R"({"ok":true,"paired":true,"probeCount":120,"responseCount":0,"timestamp":"2026-12-17T00:00:00Z","version":")" + version +
           R"("})";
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
        // Whatever answers chose the version text: the window shows its start only.
        {"a 15,000-character version", http(status_with_version(std::string(15'000, '9'))), PortHolder::Kind::this_program,
         std::string(32, '9') + "…"},
        {"a version of 32 characters", http(status_with_version(std::string(32, 'v'))), PortHolder::Kind::this_program,
         std::string(32, 'v')},
        {"a long version cut between whole characters", http(status_with_version("1." + repeated("é", 40))), PortHolder::Kind::this_program,
         "1." + repeated("é", 30) + "…"},
        // A copy of another user refuses us, and says whose it is.
        {"our refusal of another user's program",
         http(R"({"error":"The helper on this port belongs to another user of this computer","ok":false,"version":"0.2.1"})",
              "403 Forbidden"),
         PortHolder::Kind::this_program, "0.2.1"},
        {"another 403", http(R"({"error":"no","version":"0.2.1"})", "403 Forbidden"), PortHolder::Kind::another_program, ""},
    };
    // A fresh listener per case gives each its own port and server thread, joined when the
    // listener leaves scope at the end of the iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener(c.answer);
        const auto holder = menu_bar::who_holds_port(listener.port(), 1s);
        EXPECT_EQ(holder.kind, c.kind);
        EXPECT_EQ(holder.version, c.version);
        EXPECT_FALSE(holder.another_user) << "the listener is this test's own";
    }
    // A listener that binds and then closes gives a port that was just free, with nothing behind
    // it at the probe.
    Listener gone;
    const auto port = gone.port();
    gone.close();
    EXPECT_EQ(menu_bar::who_holds_port(port, 1s).kind, PortHolder::Kind::nobody);
}
