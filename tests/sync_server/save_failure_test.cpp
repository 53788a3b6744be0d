// A sync whose records cannot be written to responses.json must say so, and keep the records
// for the next save that can: through the real server process, as root and as an unprivileged
// user (CI runs as root, which no permission stops).
#include "server_process.hpp"
#include "shared/json.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using test_support::http_get;
using test_support::http_post_json;
using test_support::read_text;
using test_support::TempDir;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

std::size_t response_count(std::uint16_t port) {
    return shared::parse_json(http_get(port, "/api/status").body).value()["responseCount"].get<std::size_t>();
}

std::vector<std::string> stored_probe_ids(const fs::path& file) {
    std::vector<std::string> ids;
    const auto stored = shared::parse_json(read_text(file));
    if (!stored) return ids;
    for (const auto& record : *stored) ids.push_back(record["probe_id"].get<std::string>());
    return ids;
}

}  // namespace

TEST(SyncSaveFailure, IsAnsweredAsAnErrorAndTheRecordsReachTheNextSave) {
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

        ASSERT_EQ(http_post_json(port, "/api/sync", R"({"responses":[{"probe_id":"pb_4_01"}]})").status, 200u);
        c.block(data);
        const auto failed = http_post_json(port, "/api/sync", R"({"responses":[{"probe_id":"pb_4_02"}]})");
        EXPECT_EQ(failed.status, 500u);
        EXPECT_EQ(failed.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_THAT(failed.body, HasSubstr("Could not save responses.json (" + c.reason));
        EXPECT_THAT(failed.body, HasSubstr("kept in memory"));
        EXPECT_EQ(stored_probe_ids(data / "responses.json"), std::vector<std::string>{"pb_4_01"}) << "the file is as it was";
        EXPECT_EQ(response_count(port), 2u) << "the record is kept";

        c.unblock(data);
        EXPECT_EQ(http_post_json(port, "/api/sync", R"({"responses":[{"probe_id":"pb_5_01"}]})").status, 200u);
        EXPECT_EQ(stored_probe_ids(data / "responses.json"), (std::vector<std::string>{"pb_4_01", "pb_4_02", "pb_5_01"}));
        EXPECT_FALSE(fs::exists(data / "responses.json.tmp"));
    }
}
