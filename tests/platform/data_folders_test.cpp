#include "platform/data_folders.hpp"

#include "support/fake_home.hpp"
#include "support/helper_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include "shared/json/json.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;
using test_support::ScopedEnv;

namespace fs = std::filesystem;

TEST(HelperDataDir, EachSideItsOwnPlace) {
    const ScopedEnv home("HOME", "/home/someone");
    struct Case {
        std::optional<std::string> xdg_data_home;
        fs::path linux_dir;
    } cases[] = {
        {std::nullopt, "/home/someone/.local/share/com.kestrineproject.helper"},
        {"/data/me", "/data/me/com.kestrineproject.helper"},
        {"relative/data", "/home/someone/.local/share/com.kestrineproject.helper"},  // not a base folder by the rules
    };
    for (const auto& c : cases) {
        const ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
        EXPECT_EQ(platform::helper_data_dir(platform::Os::linux_desktop), c.linux_dir);
        EXPECT_EQ(platform::helper_data_dir(platform::Os::macos), "/home/someone/Library/Application Support/com.kestrineproject.helper");
    }
    const ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(platform::log_file_path(platform::Os::linux_desktop), "/home/someone/.local/state/orvane-helper/orvane-helper.log");
    EXPECT_EQ(platform::log_file_path(platform::Os::macos), "/home/someone/Library/Logs/orvane-helper/orvane-helper.log");
}

namespace {

/// A home with the folder of earlier versions in it, and the bridge asked about the brain.
class DataFolderMove : public testing::Test {
protected:
    test_support::FakeHome home;
    fs::path old_place = home / "Library/Application Support/com.kestrineproject.helper";
    fs::path new_place = home / ".local/share/com.kestrineproject.helper";

    /// A store with one event and a responses file, written where the folder used to live.
    void fill_old_place() {
        const auto pushed =
            bridge("brainPush", R"({"stores":{"events":[{"id":"e1"}]}})", {"ORVANE_BRAIN_DIR=" + (old_place / "brain").string()});
        ASSERT_THAT(pushed.out, HasSubstr("\"ok\":true"));
        test_support::write_text(old_place / "responses.json", "[]");
    }

    struct Answer {
        std::string out;
        std::string err;
    };
    Answer bridge(std::string_view method, std::string_view args, std::vector<std::string> env = {},
                  const std::optional<fs::path>& data_home = std::nullopt) {
        env.push_back("HOME=" + home.path().string());
        std::vector<std::string> removals{"XDG_DATA_HOME"};
        if (data_home) {
            env.push_back("XDG_DATA_HOME=" + data_home->string());
            removals.clear();
        }
        if (std::ranges::none_of(env, [](const auto& e) { return e.starts_with("ORVANE_BRAIN_DIR="); })) {
            removals.push_back("ORVANE_BRAIN_DIR");
        }
        test_support::HelperProcess helper({"chrome-extension://abc/"}, {.env_overrides = env, .env_removals = removals});
        helper.send_frame(fmt::format(R"({{"id":1,"method":"{}","args":{}}})", method, args));
        helper.close_stdin();
        Answer answer{helper.read_frame().value_or(""), helper.read_stderr()};
        EXPECT_EQ(helper.wait(), 0);
        return answer;
    }

    [[nodiscard]] long events_seen(const Answer& answer) const {
        return shared::parse_json(answer.out).value()["result"]["counts"]["events"].get<long>();
    }
};

}  // namespace

TEST_F(DataFolderMove, AFreshHomeUsesTheXdgDataFolder) {
    const auto pushed = bridge("brainPush", R"({"stores":{"events":[{"id":"e1"}]}})");
    EXPECT_THAT(pushed.out, HasSubstr("\"ok\":true"));
    EXPECT_EQ(pushed.err, "");
    EXPECT_TRUE(fs::is_regular_file(new_place / "brain/canonical.json"));
    EXPECT_FALSE(fs::exists(home / "Library"));
}

TEST_F(DataFolderMove, TheOldFolderMovesOnceWithEverythingInIt) {
    fill_old_place();
    // An empty folder at the new place is what a run cut short before its move leaves behind.
    for (const bool interrupted_before : {false, true}) {
        if (interrupted_before) {
            fs::rename(new_place, old_place);
            fs::create_directories(new_place);
        }
        const auto status = bridge("brainStatus", "{}");
        EXPECT_EQ(events_seen(status), 1);
        EXPECT_EQ(status.err,
                  fmt::format("[orvane-helper] moved the helper data folder from {} to {}\n", old_place.string(), new_place.string()));
        EXPECT_FALSE(fs::exists(old_place));
        EXPECT_EQ(test_support::read_text(new_place / "responses.json"), "[]");
        // Once moved, it stays: no second line, the same store.
        const auto again = bridge("brainStatus", "{}");
        EXPECT_EQ(events_seen(again), 1);
        EXPECT_EQ(again.err, "");
    }
}

TEST_F(DataFolderMove, BothFoldersInUseLeavesBothAlone) {
    fill_old_place();
    test_support::write_text(new_place / "responses.json", "[1]");
    const auto status = bridge("brainStatus", "{}");
    EXPECT_EQ(events_seen(status), 0);
    // Said, so the user who finds no memories knows where the older ones are.
    EXPECT_EQ(status.err, fmt::format("[orvane-helper] found the helper data folder of an earlier version at {} as well as {}; {} is "
                                      "used, and {} is left as it is\n",
                                      old_place.string(), new_place.string(), new_place.string(), old_place.string()));
    EXPECT_TRUE(fs::is_regular_file(old_place / "brain/canonical.json"));
    EXPECT_EQ(test_support::read_text(new_place / "responses.json"), "[1]");
}

TEST_F(DataFolderMove, AMoveThatCannotBeMadeKeepsTheOldFolderInUse) {
    // XDG_DATA_HOME on another file system: a rename cannot carry the folder there, and a copy
    // would leave two live copies.
    const fs::path other_fs = "/dev/shm";
    struct stat here {
    }, there{};
    if (::stat(home.path().c_str(), &here) != 0 || ::stat(other_fs.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    fill_old_place();
    test_support::TempDir scratch;  // removed afterwards; only its name is used
    const auto data_home = other_fs / scratch.path().filename();
    const auto status = bridge("brainStatus", "{}", {}, data_home);
    fs::remove_all(data_home);
    EXPECT_EQ(events_seen(status), 1);
    EXPECT_THAT(status.err, testing::StartsWith(fmt::format("[orvane-helper] could not move the helper data folder from {} to {} (",
                                                            old_place.string(), (data_home / "com.kestrineproject.helper").string())));
    EXPECT_THAT(status.err, testing::EndsWith("); it stays where it is\n"));
    EXPECT_TRUE(fs::is_regular_file(old_place / "brain/canonical.json"));
}

TEST_F(DataFolderMove, ALinkAtTheOldPlaceIsMovedAsALinkOrReportedWhenItNamesNoFolder) {
    const fs::path kept_elsewhere = home.outside("kept-elsewhere");
    const auto push =
        bridge("brainPush", R"({"stores":{"events":[{"id":"e1"}]}})", {"ORVANE_BRAIN_DIR=" + (kept_elsewhere / "brain").string()});
    ASSERT_THAT(push.out, HasSubstr("\"ok\":true"));
    struct Case {
        std::string name;
        fs::path named;
        bool with_empty_new_place;
        long events;
        std::string err;
    };
    const std::vector<Case> cases{
        {"a link to the folder", kept_elsewhere, false, 1,
         fmt::format("[orvane-helper] moved the link {} to the helper data folder to {}; the folder it names stays where it is\n",
                     old_place.string(), new_place.string())},
        {"a link to the folder, an empty folder at the new place", kept_elsewhere, true, 1,
         fmt::format("[orvane-helper] moved the link {} to the helper data folder to {}; the folder it names stays where it is\n",
                     old_place.string(), new_place.string())},
        {"a link to nothing", home.outside("gone"), false, 0,
         fmt::format("[orvane-helper] found {} where the helper data folder of an earlier version would be, but it is a link to no "
                     "folder; {} is used\n",
                     old_place.string(), new_place.string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home / ".local");
        fs::remove_all(home / "Library");
        fs::create_directories(old_place.parent_path());
        fs::create_directory_symlink(c.named, old_place);
        if (c.with_empty_new_place) fs::create_directories(new_place);
        const auto status = bridge("brainStatus", "{}");
        EXPECT_EQ(events_seen(status), c.events);
        EXPECT_EQ(status.err, c.err);
        EXPECT_TRUE(fs::is_directory(kept_elsewhere / "brain")) << "what the link names stays";
    }
}
