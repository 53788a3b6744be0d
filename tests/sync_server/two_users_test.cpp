// Two people logged in on one computer: only one process can hold the sync port, and every
// local user's programs can connect to it. The server must answer only the programs of its
// own user, so that one person's answers never land in another's responses.json; and the
// other person's copy must be told who holds the port. One side runs as `nobody`.
#include "menu_bar/api_port.hpp"
#include "curl_client.hpp"
#include "server_process.hpp"
#include "shared/json/json.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

using test_support::TempDir;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using sync_test::as_nobody;
using sync_test::as_root;
using sync_test::curl;
using sync_test::Wrapper;
std::size_t response_count(const Wrapper& user, std::uint16_t port) {
    const auto reply = curl(user, port, "/api/status");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    const auto status = shared::parse_json(reply.body);
    return status && status->contains("responseCount") ? (*status)["responseCount"].get<std::size_t>() : 0;
}

/// A data folder both users can reach.
fs::path shared_data_folder(const TempDir& dir) {
    fs::permissions(dir.path(), fs::perms::all);
    const auto data = dir / "data";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::all);
    return data;
}

}  // namespace

TEST(SyncTwoUsers, OnlyTheServersOwnUserIsServed) {
    struct Case {
        std::string name;
        Wrapper server_user;
        Wrapper client_user;
        bool served;
    };
    const std::vector<Case> cases{
        {"a program of another user syncs into this user's server", as_root, as_nobody, false},
        {"the server belongs to another user", as_nobody, as_root, false},
        {"an unprivileged user's own program", as_nobody, as_nobody, true},
        {"this user's own program", as_root, as_root, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto data = shared_data_folder(dir);
        auto server = sync_test::ServerProcess::start(c.server_user, data);
        ASSERT_TRUE(server) << server.error();
        const auto port = server->port();

        const std::string batch = R"({"responses":[{"probe_id":"pb_4_01","value":1},{"probe_id":"pb_4_02"}]})";
        const auto synced = curl(c.client_user, port, "/api/sync", batch);
        const auto status = curl(c.client_user, port, "/api/status");
        const auto next = curl(c.client_user, port, "/api/probe/next");
        const auto probes = curl(c.client_user, port, "/api/probes");
        if (c.served) {
            EXPECT_EQ(synced.status, 200u) << synced.body;
            EXPECT_EQ(status.status, 200u);
            EXPECT_EQ(next.status, 200u);
            EXPECT_EQ(probes.status, 200u);
            EXPECT_EQ(response_count(c.server_user, port), 2u);
            continue;
        }
        for (const auto* reply : {&synced, &status, &next, &probes}) {
            EXPECT_EQ(reply->status, 403u) << reply->body;
            auto body = shared::parse_json(reply->body);
            ASSERT_TRUE(body && body->is_object()) << reply->body;
            EXPECT_EQ((*body)["ok"], false);
            EXPECT_EQ((*body)["version"], "0.2.1");
            EXPECT_THAT((*body)["error"].get<std::string>(), HasSubstr("belongs to another user of this computer"));
        }
        // Nothing was stored, in memory or on disk: the server's own user sees no record.
        EXPECT_EQ(response_count(c.server_user, port), 0u);
        EXPECT_FALSE(fs::exists(data / "responses.json"));
        EXPECT_EQ(curl(c.server_user, port, "/api/sync", R"({"responses":[{"probe_id":"pb_5_01"}]})").status, 200u);
        EXPECT_EQ(response_count(c.server_user, port), 1u);
    }
}

TEST(SyncTwoUsers, TheOtherUsersCopyIsToldWhoHoldsThePort) {
    TempDir dir;
    const auto data = shared_data_folder(dir);
    auto theirs = sync_test::ServerProcess::start(as_nobody, data);
    ASSERT_TRUE(theirs) << theirs.error();
    const auto holder = menu_bar::who_holds_port(theirs->port(), std::chrono::seconds(5));
    EXPECT_EQ(holder.kind, menu_bar::PortHolder::Kind::this_program);
    EXPECT_TRUE(holder.another_user);
    EXPECT_EQ(holder.version, "0.2.1");

    TempDir own_dir;
    auto ours = sync_test::ServerProcess::start(as_root, own_dir.path());
    ASSERT_TRUE(ours) << ours.error();
    const auto own = menu_bar::who_holds_port(ours->port(), std::chrono::seconds(5));
    EXPECT_EQ(own.kind, menu_bar::PortHolder::Kind::this_program);
    EXPECT_FALSE(own.another_user);
}

TEST(SyncTwoUsers, ACopyThatCannotBindSaysAnotherUserHoldsThePort) {
    TempDir dir;
    auto theirs = sync_test::ServerProcess::start(as_nobody, shared_data_folder(dir));
    ASSERT_TRUE(theirs) << theirs.error();
    TempDir own_dir;
    const auto ours = sync_test::ServerProcess::start(as_root, own_dir.path(), theirs->port());
    ASSERT_FALSE(ours);
    EXPECT_THAT(ours.error(), HasSubstr("it is held by a program of another user of this computer"));
}
