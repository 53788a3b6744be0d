// The answers the sync server stores are the user's alone: through the real server process,
// under a umask that would let everyone read everything, the data folder is 0700 and
// responses.json 0600, and what an earlier version left open is narrowed when it starts.
#include "server_process.hpp"
#include "shared/process.hpp"
#include "support/helper_process.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> permissive_umask{"sh", "-c", "umask 000 && exec \"$@\"", "sh"};
const auto wide_folder =
    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool nobody_reads(const fs::path& path) {
    auto command = test_support::as_nobody();
    command.insert(command.end(), {"cat", path.string()});
    const auto run = shared::run_process(command);
    return run && run->succeeded();
}

}  // namespace

TEST(SyncPrivateFiles, TheDataFolderAndResponsesAreTheUsersAloneWhateverTheUmask) {
    test_support::TempDir dir;
    fs::permissions(dir.path(), wide_folder);  // the way in is open, as a home folder's often is
    const auto data = dir / "data";
    auto server = sync_test::ServerProcess::start(permissive_umask, data);
    ASSERT_TRUE(server) << server.error();
    ASSERT_EQ(test_support::http_post_json(server->port(), "/api/sync", R"({"responses":[{"probe_id":"pb_4_01"}]})").status, 200u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "responses.json"), 0600u);
    fs::permissions(data, wide_folder);  // only the file's own mode is left in the way
    EXPECT_FALSE(nobody_reads(data / "responses.json"));
}

TEST(SyncPrivateFiles, WhatAnEarlierVersionLeftOpenIsNarrowedAtStart) {
    test_support::TempDir dir;
    fs::permissions(dir.path(), wide_folder);
    const auto data = dir / "data";
    fs::create_directories(data);
    fs::permissions(data, wide_folder);
    const auto wide_file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    for (const char* name : {"responses.json", "responses-corrupt-20250101T000000Z.json"}) {
        test_support::write_text(data / name, "[]");
        fs::permissions(data / name, wide_file);
    }
    auto server = sync_test::ServerProcess::start(permissive_umask, data);
    ASSERT_TRUE(server) << server.error();
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "responses.json"), 0600u);
    EXPECT_EQ(mode_of(data / "responses-corrupt-20250101T000000Z.json"), 0600u);
}
