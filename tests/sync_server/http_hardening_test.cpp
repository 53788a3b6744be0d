// What keeps web pages and misbehaving clients from harming the API: the Host and Origin
// rules, the cross-origin policy, malformed and slow requests.
#include "live_server.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using sync_test::LiveServer;
using test_support::http_call;
using test_support::http_get;
using test_support::HttpCall;
using test_support::RawConnection;
using test_support::TempDir;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

constexpr const char* one_record = R"({"responses":[{"probe_id":"pb_4_01"}]})";

std::size_t response_count(std::uint16_t port) {
    return shared::parse_json(http_get(port, "/api/status").body).value()["responseCount"].get<std::size_t>();
}

HttpCall sync_from(std::optional<std::string> origin) {
    HttpCall call{.method = "POST", .target = "/api/sync", .headers = {{"Content-Type", "application/json"}}, .body = one_record};
    if (origin) call.headers.emplace_back("Origin", *origin);
    return call;
}

HttpCall preflight(const std::string& target, const std::string& origin, const std::string& method) {
    return HttpCall{
        .method = "OPTIONS",
        .target = target,
        .headers = {{"Origin", origin}, {"Access-Control-Request-Method", method}, {"Access-Control-Request-Headers", "content-type"}}};
}

}  // namespace

TEST(SyncHardening, OnlyRequestsAddressedToTheLoopbackPortAreServed) {
    TempDir dir;
    LiveServer server(dir.path());
    const auto port = server.port();
    struct Case {
        std::string host;
        unsigned status;
    };
    const std::vector<Case> cases{
        {fmt::format("127.0.0.1:{}", port), 200},
        {fmt::format("localhost:{}", port), 200},
        {fmt::format("LocalHost:{}", port), 200},
        {"127.0.0.1", 403},
        {"localhost", 403},
        {fmt::format("evil.example:{}", port), 403},
        {fmt::format("127.0.0.1:{}", port + 1), 403},
        {"", 403},  // no Host at all
    };
    for (const auto& c : cases) {
        for (const auto& target : {"/api/status", "/api/probes", "/nowhere"}) {
            const auto reply = http_call(port, HttpCall{.target = target, .host = c.host});
            const unsigned expected = c.status == 200 && std::string_view(target) == "/nowhere" ? 404 : c.status;
            EXPECT_EQ(reply.status, expected) << "Host " << c.host << " " << target;
            if (c.status == 403) {
                EXPECT_FALSE(reply.has_header("access-control-allow-origin"));
            }
        }
        auto write = sync_from(std::nullopt);
        write.host = c.host;
        EXPECT_EQ(http_call(port, write).status, c.status) << "Host " << c.host;
    }
    // A rebinding page cannot even preflight.
    auto rebinding = preflight("/api/status", "http://evil.example", "GET");
    rebinding.host = fmt::format("evil.example:{}", port);
    EXPECT_EQ(http_call(port, rebinding).status, 403u);
    EXPECT_EQ(response_count(port), 3u) << "only the three allowed Hosts stored anything";
}

TEST(SyncHardening, PagesMayReadButOnlyTheExtensionMayWrite) {
    TempDir dir;
    LiveServer server(dir.path());
    const auto port = server.port();

    // Reads keep the wildcard policy, for any origin and for preflights.
    const auto read = http_call(port, HttpCall{.target = "/api/status", .headers = {{"Origin", "https://example.com"}}});
    EXPECT_EQ(read.status, 200u);
    EXPECT_EQ(read.header("access-control-allow-origin"), "*");
    const auto read_preflight = http_call(port, preflight("/api/probe/next", "https://example.com", "GET"));
    EXPECT_EQ(read_preflight.status, 200u);
    EXPECT_EQ(read_preflight.header("access-control-allow-origin"), "*");

    // The extension's preflight for a JSON sync is granted.
    const auto granted = http_call(port, preflight("/api/sync", "chrome-extension://abcdefghijklmnopabcdefghijklmnop", "POST"));
    EXPECT_EQ(granted.status, 200u);
    EXPECT_EQ(granted.header("access-control-allow-origin"), "*");
    EXPECT_EQ(granted.header("access-control-allow-methods"), "*");
    EXPECT_EQ(granted.header("access-control-allow-headers"), "*");
    EXPECT_EQ(granted.body, "");

    // A page's preflight and its write are refused; clients without an Origin pass.
    for (const char* page : {"https://example.com", "http://127.0.0.1:8080", "null", "chrome-extension://"}) {
        const auto denied = http_call(port, preflight("/api/sync", page, "POST"));
        EXPECT_EQ(denied.status, 403u) << page;
        EXPECT_FALSE(denied.has_header("access-control-allow-origin")) << page;
        const auto write = http_call(port, sync_from(page));
        EXPECT_EQ(write.status, 403u) << page;
        EXPECT_FALSE(write.has_header("access-control-allow-origin")) << page;
    }
    // Even a "simple" cross-origin POST that needs no preflight stores nothing.
    const auto simple = http_call(port, HttpCall{.method = "POST",
                                                 .target = "/api/sync",
                                                 .headers = {{"Content-Type", "text/plain"}, {"Origin", "https://example.com"}},
                                                 .body = one_record});
    EXPECT_EQ(simple.status, 403u);
    EXPECT_EQ(response_count(port), 0u);

    const auto extension = http_call(port, sync_from("chrome-extension://abcdefghijklmnopabcdefghijklmnop"));
    EXPECT_EQ(extension.status, 200u);
    EXPECT_EQ(extension.header("access-control-allow-origin"), "*");
    EXPECT_EQ(http_call(port, sync_from(std::nullopt)).status, 200u);
    EXPECT_EQ(response_count(port), 2u);
}

TEST(SyncHardening, MalformedRequestsGetAnErrorAndTheServerGoesOn) {
    TempDir dir;
    LiveServer server(dir.path());
    const auto port = server.port();
    const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
    struct Case {
        std::string request;
        std::string answer_start;
    };
    const std::vector<Case> cases{
        {"HELLO\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /api/status HTTP/1.1x\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /api/status HTTP/1.1\r\n" + host + "Bad Header\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /api/status HTTP/1.1\r\n" + host + "X-Big: " + std::string(70 * 1024, 'x') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"POST /api/sync HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 5x\r\n\r\n{}", "HTTP/1.1 400 "},
        {"POST /api/sync HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
         "HTTP/1.1 400 "},
        {std::string("\0\1\2\3\r\n\r\n", 8), "HTTP/1.1 400 "},
        // Which of two hosts the request is for is anyone's guess: refused, even when both
        // would be allowed alone, and nothing is stored.
        {"GET /api/status HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400 "},
        {"GET /api/status HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /api/sync HTTP/1.1\r\n" + host + "Host: localhost:1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 400 "},
    };
    for (const auto& c : cases) {
        RawConnection connection(port);
        connection.send(c.request);
        EXPECT_THAT(connection.read_until_closed(), StartsWith(c.answer_start)) << c.request.substr(0, 60);
    }
    // Two requests in one write are both answered, in order.
    RawConnection pipelined(port);
    pipelined.send("GET /nowhere HTTP/1.1\r\n" + host + "\r\nGET /api/status HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    const auto both = pipelined.read_until_closed();
    EXPECT_THAT(both, StartsWith("HTTP/1.1 404 "));
    EXPECT_THAT(both, HasSubstr("HTTP/1.1 200 "));
    EXPECT_EQ(http_get(port, "/api/status").status, 200u);
    EXPECT_EQ(response_count(port), 0u);
}

TEST(SyncHardening, IdleAndSlowConnectionsAreClosedWhileOthersAreServed) {
    TempDir dir;
    sync_server::ServerOptions options;
    options.timeouts.header = std::chrono::milliseconds(300);
    options.timeouts.body = std::chrono::milliseconds(300);
    LiveServer server(dir.path(), options);
    const auto port = server.port();

    RawConnection idle(port);
    RawConnection slow_head(port);
    slow_head.send("GET /api/status HTTP/1.1\r\nHo");
    RawConnection slow_body(port);
    slow_body.send(
        fmt::format("POST /api/sync HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                    "Content-Length: 100\r\n\r\n{{\"resp",
                    port));
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 200; ++i) crowd.push_back(std::make_unique<RawConnection>(port));

    // Served meanwhile.
    EXPECT_EQ(http_get(port, "/api/status").status, 200u);

    EXPECT_TRUE(idle.closed_by_server(std::chrono::seconds(20)));
    EXPECT_TRUE(slow_head.closed_by_server(std::chrono::seconds(20)));
    EXPECT_TRUE(slow_body.closed_by_server(std::chrono::seconds(20)));
    for (auto& c : crowd) EXPECT_TRUE(c->closed_by_server(std::chrono::seconds(20)));
    EXPECT_EQ(response_count(port), 0u);

    // A keep-alive connection is closed once it idles past the deadline, not before serving.
    RawConnection keep_alive(port);
    keep_alive.send(fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port));
    EXPECT_THAT(keep_alive.read_until_closed(), StartsWith("HTTP/1.1 200 "));
}
