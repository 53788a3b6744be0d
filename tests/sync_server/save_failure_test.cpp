// A sync whose records cannot be written to responses.json must say so and leave the store
// exactly as it was, so that a client sending it again stores every record once: through the
// real server process, as root and as an unprivileged user (CI runs as root, which no
// permission stops). While a save is held up, the API's reads are still answered.
#include "curl_client.hpp"
#include "server_process.hpp"
#include "shared/fd.hpp"
#include "shared/json/json.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

using sync_test::curl;
using sync_test::Wrapper;
using test_support::read_text;
using test_support::TempDir;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

std::size_t response_count(const Wrapper& user, std::uint16_t port) {
    const auto status = shared::parse_json(curl(user, port, "/api/status").body);
    return status && status->contains("responseCount") ? (*status)["responseCount"].get<std::size_t>() : SIZE_MAX;
}

std::vector<std::string> stored_probe_ids(const fs::path& file) {
    std::vector<std::string> ids;
    const auto stored = shared::parse_json(read_text(file));
    if (!stored) return ids;
    for (const auto& record : *stored) ids.push_back(record["probe_id"].get<std::string>());
    return ids;
}

}  // namespace

TEST(SyncSaveFailure, IsAnsweredAsAnErrorAndLeavesTheStoreAsItWas) {
    struct Case {
        std::string name;
        std::vector<std::string> wrapper;
        std::string reason;                          // in the 500's text
        std::function<void(const fs::path&)> block;  // makes the temporary file unwritable
        std::function<void(const fs::path&)> unblock;
    };
    const std::vector<Case> cases{
        {"a folder holds the temporary file's name",
         {},
         "write tmp failed: Is a directory",
         [](const fs::path& data) { fs::create_directories(data / "responses.json.tmp" / "inside"); },
         [](const fs::path& data) { fs::remove_all(data / "responses.json.tmp"); }},
        {"the data folder is not the user's to write",
         {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"},
         "write tmp failed: Permission denied",
         [](const fs::path& data) {
             fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
         },
         [](const fs::path& data) { fs::permissions(data, fs::perms::all); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all);  // another user must reach the data folder
        const auto data = dir / "data";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::all);
        auto server = sync_test::ServerProcess::start(c.wrapper, data);
        ASSERT_TRUE(server) << server.error();
        const auto port = server->port();

        const auto& user = c.wrapper;  // the server's own user sends
        ASSERT_EQ(curl(user, port, "/api/sync", R"({"responses":[{"probe_id":"pb_4_01"}]})").status, 200u);
        c.block(data);
        const auto failed = curl(user, port, "/api/sync", R"({"responses":[{"probe_id":"pb_4_02"},{"probe_id":"pb_4_03"}]})");
        EXPECT_EQ(failed.status, 500u);
        EXPECT_EQ(failed.content_type, "text/plain; charset=utf-8");
        EXPECT_THAT(failed.body, HasSubstr("Could not save responses.json (" + c.reason));
        EXPECT_THAT(failed.body, HasSubstr("Nothing of this sync was stored"));
        EXPECT_EQ(stored_probe_ids(data / "responses.json"), std::vector<std::string>{"pb_4_01"}) << "the file is as it was";
        EXPECT_EQ(response_count(user, port), 1u) << "nothing of the failed sync is counted";

        // The client sends it again, as it should after an error: every record is stored once.
        c.unblock(data);
        EXPECT_EQ(curl(user, port, "/api/sync", R"({"responses":[{"probe_id":"pb_4_02"},{"probe_id":"pb_4_03"}]})").status, 200u);
        EXPECT_EQ(stored_probe_ids(data / "responses.json"), (std::vector<std::string>{"pb_4_01", "pb_4_02", "pb_4_03"}));
        EXPECT_EQ(response_count(user, port), 3u);
        EXPECT_FALSE(fs::exists(data / "responses.json.tmp"));
    }
}

TEST(SyncSaveFailure, ReadsAreAnsweredWhileSavesAreHeldUp) {
    TempDir dir;
    const auto data = dir / "data";
    fs::create_directories(data);
    auto server = sync_test::ServerProcess::start({}, data);
    ASSERT_TRUE(server) << server.error();
    const auto port = server->port();
    ASSERT_EQ(curl({}, port, "/api/sync", R"({"responses":[{"probe_id":"pb_4_01"}]})").status, 200u);

    // A pipe in the temporary file's place holds the next save up until it is read: a save
    // that takes as long as the test likes, like one of a file near the store's limit.
    const auto temporary = data / "responses.json.tmp";
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    std::vector<std::future<sync_test::Reply>> syncs;
    for (int i = 0; i < 30; ++i) {
        syncs.push_back(std::async(std::launch::async, [port, i] {
            return curl({}, port, "/api/sync", fmt::format(R"({{"responses":[{{"probe_id":"pb_5_{:02}"}}]}})", i % 12 + 1));
        }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the syncs are queued
    // Reads are answered now, with the store as it is before the held-up syncs.
    auto status = std::async(std::launch::async, [port] { return curl({}, port, "/api/status"); });
    auto next = std::async(std::launch::async, [port] { return curl({}, port, "/api/probe/next"); });
    ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a read waits for the save";
    ASSERT_EQ(next.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a read waits for the save";
    EXPECT_EQ(shared::parse_json(status.get().body).value()["responseCount"], 1);
    EXPECT_EQ(next.get().status, 200u);
    for (const auto& sync : syncs) EXPECT_NE(sync.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

    // Letting the held-up save go on: every queued sync is answered, and stored once or not at all.
    std::string written;
    {
        shared::UniqueFd reader(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(reader.valid());
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<std::size_t>(n));
    }
    const auto saved = shared::parse_json(written);
    ASSERT_TRUE(saved) << "the held-up save wrote whole JSON";
    EXPECT_GE(saved->size(), 2u);
    // A pipe cannot be flushed to disk, so the held-up save itself fails, and the syncs it held
    // are answered 500 and kept nowhere; those queued behind it are saved together after it.
    std::size_t stored_syncs = 0;
    for (auto& sync : syncs) {
        const auto reply = sync.get();
        EXPECT_TRUE(reply.status == 200 || reply.status == 500) << reply.status << " " << reply.body;
        if (reply.status == 200) ++stored_syncs;
    }
    EXPECT_GT(stored_syncs, 0u);
    EXPECT_EQ(response_count({}, port), 1 + stored_syncs);
    ASSERT_EQ(curl({}, port, "/api/sync", "{}").status, 200u);
    const auto stored = stored_probe_ids(data / "responses.json");
    EXPECT_EQ(stored.size(), 1 + stored_syncs);
    EXPECT_EQ(stored.front(), "pb_4_01");
}
