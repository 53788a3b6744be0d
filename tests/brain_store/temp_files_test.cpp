// Temporary store files never pile up: a failed push removes its own, and every push removes
// those of writers that no longer exist (killed mid-write).
#include "brain_fixture.hpp"

#include <gmock/gmock.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using brain_test::BrainFixture;
using shared::Json;
using testing::ElementsAre;

namespace {

/// A process id that no process has any more.
pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

/// A small memory-backed volume mounted at `where` in a mount namespace of this process's own,
/// so nothing outside the test sees it; unmounted at the end.
class SmallVolume {
public:
    SmallVolume(const std::filesystem::path& where, std::string_view size) : where_(where) {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        std::filesystem::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, fmt::format("size={}", size).c_str()) == 0;
    }
    ~SmallVolume() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    [[nodiscard]] bool mounted() const noexcept { return mounted_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace

TEST_F(BrainFixture, AFullDiskFailsThePushAndItsTemporaryFileIsRemoved) {
    const SmallVolume volume(brain, "256k");
    if (!volume.mounted()) GTEST_SKIP() << "needs root to mount a small volume in a mount namespace of its own";
    ASSERT_EQ(call("brainPush", {{"stores", {{"events", {{{"id", "small"}}}}}}})["merged"]["events"], 1);
    const std::string kept = store_text();

    const Json too_big = {{"stores", {{"events", {{{"id", "big"}, {"text", std::string(300'000, 'x')}}}}}}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(call("brainPush", too_big), "brainPush failed: No space left on device");
        EXPECT_EQ(store_text(), kept);
        EXPECT_THAT(files(), ElementsAre("canonical.json")) << "attempt " << attempt;
    }
    // The space the failed pushes took is free again.
    EXPECT_EQ(call("brainPush", {{"stores", {{"events", {{{"id", "again"}, {"text", std::string(100'000, 'x')}}}}}}})["merged"]["events"],
              1);
}

TEST_F(BrainFixture, APushRemovesTemporaryFilesOfWritersThatNoLongerExist) {
    std::filesystem::create_directories(brain);
    const auto dead = "canonical.tmp-" + std::to_string(ended_pid());
    const auto live = "canonical.tmp-" + std::to_string(::getpid());  // this test is still running
    // Index files being written by readers and writers are left the same way.
    const auto dead_index = "canonical.index.tmp-" + std::to_string(ended_pid());
    const auto live_index = "canonical.index.tmp-" + std::to_string(::getpid());
    for (const auto& name : {dead, live, std::string("canonical.tmp-notapid"), std::string("canonical.tmp-1x"), dead_index, live_index}) {
        test_support::write_text(brain / name, "partial store file");
    }
    ASSERT_EQ(call("brainPush", {{"stores", Json::object()}}).contains("counts"), true);
    std::vector<std::string> expected{"canonical.json", "canonical.tmp-1x", "canonical.tmp-notapid", live, live_index};
    std::ranges::sort(expected);
    EXPECT_EQ(files(), expected);
}
