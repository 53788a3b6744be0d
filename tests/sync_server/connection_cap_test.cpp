// Idle connections cannot shut other clients out: under the usual desktop limit of 1,024 open
// files, a client is answered while 1,100 idle connections are held against the server.
#include "server_process.hpp"
#include "shared/process.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "sync_server/connection_table.hpp"

#include <sys/resource.h>

#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using test_support::RawConnection;
using test_support::TempDir;
using testing::StartsWith;

TEST(SyncConnections, CapSitsBelowTheFileLimit) {
    struct Case {
        std::uint64_t file_limit;
        std::size_t cap;
    };
    for (const auto& c : std::vector<Case>{{1024, 768}, {256, 128}, {100, 50}, {4096, 1024}, {1u << 20, 1024}}) {
        EXPECT_EQ(sync_server::connection_cap_for(c.file_limit), c.cap) << c.file_limit;
    }
}

TEST(SyncConnections, AClientIsServedWhile1100IdleConnectionsAreHeld) {
    // This process holds the 1,100 connections, so it needs more than the server gets.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < 4096) {
        own.rlim_cur = std::min<rlim_t>(4096, own.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    }
    ASSERT_GE(own.rlim_cur, 2400u) << "the test needs room for 1,100 connections";

    TempDir dir;
    auto server = sync_test::ServerProcess::start({"prlimit", "--nofile=1024:1024", "--"}, dir.path());
    ASSERT_TRUE(server) << server.error();
    const auto port = server->port();

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 1100; ++i) idle.push_back(std::make_unique<RawConnection>(port));

    // Without a cap the server runs out of files and the client waits until the idle
    // connections reach their 10 s head deadline; it is given less than that.
    RawConnection client(port);
    client.send(fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
    EXPECT_THAT(client.read_until_closed(std::chrono::seconds(8)), StartsWith("HTTP/1.1 200 "));
    // Room was made by closing the connections that had idled longest.
    EXPECT_TRUE(idle.front()->closed_by_server(std::chrono::seconds(8)));
}

TEST(SyncConnections, ALimitLoweredWhileRunningStillLeavesFilesForTheRest) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < 4096) {
        own.rlim_cur = std::min<rlim_t>(4096, own.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    }
    ASSERT_GE(own.rlim_cur, 2400u) << "the test needs room for 1,100 connections";

    TempDir dir;
    // Started with room for many files, then held to the usual desktop limit, as a user's
    // session can do to a running application.
    auto server = sync_test::ServerProcess::start({"prlimit", "--nofile=8192:8192", "--"}, dir.path());
    ASSERT_TRUE(server) << server.error();
    const auto port = server->port();
    const auto lowered = shared::run_process({"prlimit", fmt::format("--pid={}", server->pid()), "--nofile=1024:1024"});
    ASSERT_TRUE(lowered && lowered->succeeded());

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 1100; ++i) idle.push_back(std::make_unique<RawConnection>(port));
    RawConnection client(port);
    client.send(fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
    EXPECT_THAT(client.read_until_closed(std::chrono::seconds(8)), StartsWith("HTTP/1.1 200 "));

    // The connections kept leave the rest of the process its share of the lowered limit.
    std::size_t open_files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", server->pid()))) ++open_files;
    EXPECT_LE(open_files, sync_server::connection_cap_for(1024) + 64) << "files open in the server";
}
