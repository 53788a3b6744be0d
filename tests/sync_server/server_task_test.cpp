// The server task as the application starts it: its log records, a port already taken, and
// the background start on the fixed port.
#include "live_server.hpp"
#include "support/loopback_listener.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "sync_server/server_task.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using sync_server::LogLevel;
using sync_test::eventually;
using sync_test::LogRecords;
using test_support::TempDir;

namespace {

bool has_record(const LogRecords& log, LogLevel level, const std::string& text) {
    const auto all = log.all();
    return std::ranges::find(all, std::pair{level, text}) != all.end();
}

}  // namespace

TEST(SyncServerTask, RecordsItsStartAndEnd) {
    TempDir dir;
    LogRecords log;
    sync_server::Runtime runtime;
    auto server = sync_server::start_server_task(runtime, {.data_dir = dir.path(), .port = 0});
    ASSERT_TRUE(server);
    const auto address = fmt::format("127.0.0.1:{}", server->port());
    EXPECT_EQ(
        log.all(),
        (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::info, "[orvane-helper] sync server listening on http://" + address}}));
    EXPECT_EQ(test_support::http_get(server->port(), "/api/status").status, 200u);
    server->stop();
    EXPECT_TRUE(eventually([&] { return has_record(log, LogLevel::info, "[orvane-helper] sync server exited cleanly"); }));
}

TEST(SyncServerTask, PortAlreadyTakenIsOnlyAWarning) {
    TempDir dir;
    const test_support::LoopbackListener taken(0);
    ASSERT_TRUE(taken.listening());
    const auto expected =
        fmt::format("could not bind 127.0.0.1:{} — is the Electron desktop app already running? (Address already in use)", taken.port());

    sync_server::Runtime runtime;
    const auto failed = sync_server::SyncServer::start(runtime, {.data_dir = dir.path(), .port = taken.port()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), expected);

    LogRecords log;
    EXPECT_EQ(sync_server::start_server_task(runtime, {.data_dir = dir.path(), .port = taken.port()}), nullptr);
    EXPECT_EQ(log.all(), (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::warning, "[orvane-helper] sync server: " + expected}}));
}

// The product path: the helper data folder under HOME and the fixed port 7337. When another
// process holds the port, the start must fail quietly and leave this process running.
TEST(SyncServerTask, BackgroundStartOnTheFixedPort) {
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    const bool port_free = test_support::LoopbackListener(sync_server::sync_port).listening();
    LogRecords log;

    sync_server::start_in_background();  // returns at once; the start-up runs on the server's own threads
    sync_server::start_in_background();  // starts nothing more

    if (!port_free) {
        EXPECT_TRUE(eventually([&] { return !log.all().empty(); }));
        const auto records = log.all();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].first, LogLevel::warning);
        EXPECT_THAT(records[0].second, testing::HasSubstr("could not bind 127.0.0.1:7337 — is the Electron desktop app already running?"));
        GTEST_SKIP() << "port 7337 is held by another process; checked the quiet bind failure only";
    }
    ASSERT_TRUE(eventually([&] { return !log.all().empty(); }));
    ASSERT_EQ(log.all(), (std::vector<std::pair<LogLevel, std::string>>{
                             {LogLevel::info, "[orvane-helper] sync server listening on http://127.0.0.1:7337"}}));

    for (const char* host : {"127.0.0.1:7337", "localhost:7337"}) {
        const auto reply = test_support::http_call(sync_server::sync_port, {.target = "/api/status", .host = host});
        EXPECT_EQ(reply.status, 200u) << host;
    }
    const auto synced = test_support::http_post_json(sync_server::sync_port, "/api/sync", R"({"responses":[{}]})");
    EXPECT_EQ(synced.status, 200u);
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".local/share/com.kestrineproject.helper/responses.json"));

    sync_server::start_in_background();
    EXPECT_EQ(log.all().size(), 1u) << "one server, started once";
}
