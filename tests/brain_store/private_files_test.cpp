// The user's memories and chats are theirs alone: through the real helper, under a umask that
// would let everyone read everything, the helper data folder and the brain folder are 0700 and
// every file written there 0600, so another user of the computer ("nobody") reads none of it.
// What an earlier version left open is tightened, but never through a link and never when it
// belongs to someone else.
#include "brain_fixture.hpp"

#include "shared/process.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using brain_test::BrainFixture;
using shared::Json;
namespace fs = std::filesystem;

namespace {

/// Runs the rest of the command line with a umask that takes no bit away.
const std::vector<std::string> permissive_umask{"sh", "-c", "umask 000 && exec \"$@\"", "sh"};

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

/// Whether the unprivileged user can read the file (list the folder).
bool nobody_reads(const fs::path& path) {
    auto command = test_support::as_nobody();
    command.insert(command.end(), {fs::is_directory(path) ? "ls" : "cat", path.string()});
    const auto run = shared::run_process(command);
    return run && run->succeeded();
}

/// Opens the way to `path` for every user, as a home folder usually is, so that only the
/// modes the helper gives its own folders and files keep another user out.
void open_the_way(const fs::path& from, const fs::path& to) {
    for (fs::path at = to; at != from.parent_path() && !at.empty(); at = at.parent_path()) {
        if (fs::is_directory(at))
            fs::permissions(
                at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
}

}  // namespace

TEST_F(BrainFixture, TheBrainFolderAndItsFilesAreTheUsersAloneWhateverTheUmask) {
    const fs::path home = temp / "home";
    const fs::path data = home / ".local/share/com.kestrineproject.helper";
    const shared::ChildProcess::Options options{
        .env_overrides = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(), "ORVANE_BRAIN_DIR="}};
    const std::string save_chat = std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})") + "\n" +
                                  R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"save_chat_to_brain",)" +
                                  R"("arguments":{"title":"private","content":"what I told the assistant"}}})" + "\n";
    const std::vector<std::pair<std::string, std::function<void()>>> writers = {
        {"a push through the bridge",
         [&] {
             const auto run = test_support::exchange_with_bridge(
                 std::vector{Json({{"id", 1}, {"method", "brainPush"}, {"args", {{"stores", {{"events", {{{"id", "secret"}}}}}}}}})},
                 options, permissive_umask);
             ASSERT_EQ(run.replies.size(), 1u) << run.err;
             ASSERT_EQ(run.replies[0]["ok"], true) << run.frames[0];
         }},
        {"a chat saved by the tool server",
         [&] {
             const auto run = test_support::run_helper({"--mcp"}, save_chat, options, permissive_umask);
             ASSERT_THAT(run.out, testing::HasSubstr("\"id\":2")) << run.err;
             ASSERT_THAT(run.out, testing::Not(testing::HasSubstr("isError\":true"))) << run.out;
         }},
    };
    for (const auto& [label, write] : writers) {
        SCOPED_TRACE(label);
        fs::remove_all(home);
        fs::create_directories(home);
        open_the_way(temp.path(), home);
        write();
        ASSERT_TRUE(fs::exists(data / "brain/canonical.json"));
        EXPECT_EQ(mode_of(home / ".local/share"), 0700u) << "a missing XDG folder is made as its specification asks";
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "brain"), 0700u);
        for (const auto& entry : fs::directory_iterator(data / "brain")) {
            EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path().filename();
        }
        EXPECT_TRUE(fs::exists(data / "brain/canonical.index"));
        EXPECT_FALSE(fs::exists(data / "brain/canonical.lock"));
        // Opened up again, the way in: only the modes of the helper's own folders stand in the way.
        open_the_way(temp.path(), home / ".local/share");
        EXPECT_FALSE(nobody_reads(data / "brain/canonical.json"));
        EXPECT_FALSE(nobody_reads(data / "brain"));
    }
}

TEST_F(BrainFixture, WhatAnEarlierVersionLeftOpenIsTightenedButNeverThroughALinkOrSomeoneElses) {
    const auto wide = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;  // 0644
    const auto wide_folder =
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;  // 0755
    const fs::path home = temp / "home";
    const fs::path data = home / ".local/share/com.kestrineproject.helper";
    const fs::path shared_folder = temp / "shared";
    const auto push_as_user = [&](const std::string& brain_dir) {
        const shared::ChildProcess::Options options{.env_overrides = {"HOME=" + home.string(),
                                                                      "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                                                      "ORVANE_BRAIN_DIR=" + brain_dir}};
        const auto run = test_support::exchange_with_bridge(
            std::vector{Json({{"id", 1}, {"method", "brainPush"}, {"args", {{"stores", {{"events", {{{"id", "new"}}}}}}}}})}, options,
            permissive_umask);
        ASSERT_EQ(run.replies.size(), 1u) << run.err;
        EXPECT_EQ(run.replies[0]["ok"], true) << run.frames[0];
    };
    const auto plant = [&](const fs::path& target, std::string_view bytes) {
        test_support::write_text(target, bytes);
        fs::permissions(target, wide);
    };

    fs::remove_all(home);
    fs::create_directories(data / "brain");
    fs::permissions(data, wide_folder);
    fs::permissions(data / "brain", wide_folder);
    // A store the helper cannot read is set aside by the push: the copy kept is private too.
    plant(data / "brain/canonical.json", "not a store");
    plant(data / "brain/canonical.index", "an old index");
    plant(data / "brain/canonical.unreadable-20250101T000000Z.json", "kept from before");
    push_as_user("");
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "brain"), 0700u);
    std::size_t set_aside = 0;
    for (const auto& entry : fs::directory_iterator(data / "brain")) {
        EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path().filename();
        if (entry.path().filename().string().starts_with("canonical.unreadable-")) ++set_aside;
    }
    EXPECT_EQ(set_aside, 2u);

    // The brain folder is a link the user made to a folder shared on purpose: used, not changed.
    fs::create_directories(shared_folder);
    fs::permissions(shared_folder, wide_folder);
    fs::create_directory_symlink(shared_folder, temp / "linked-brain");
    push_as_user((temp / "linked-brain").string());
    EXPECT_EQ(mode_of(shared_folder), 0755u);
    EXPECT_EQ(mode_of(shared_folder / "canonical.json"), 0600u) << "what the helper writes is private wherever it is";

    // Another user's folder and file: written into (the test runs as root), never changed.
    const fs::path theirs = temp / "theirs";
    fs::create_directories(theirs);
    fs::permissions(theirs, wide_folder);
    plant(theirs / "canonical.unreadable-20250101T000000Z.json", "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((theirs / "canonical.unreadable-20250101T000000Z.json").c_str(), 65534, 65534), 0);
    push_as_user(theirs.string());
    EXPECT_EQ(mode_of(theirs), 0755u);
    EXPECT_EQ(mode_of(theirs / "canonical.unreadable-20250101T000000Z.json"), 0644u);
}
