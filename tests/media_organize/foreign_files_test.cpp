// Job, result and undo files that another local user planted where the helper keeps them are
// never read, acted on or written through; without TMPDIR or a runtime folder the helper
// keeps them in a private folder of its own. Tests run as root: files owned by "nobody" play
// the other user, and setpriv runs the helper as "nobody" where its own identity matters.
#include "media_fixtures.hpp"

#include "shared/fd.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using media_test::Bridge;
using media_test::Json;
using test_support::read_text;
using test_support::write_text;

namespace fs = std::filesystem;
using media_test::nobody;

namespace {

// Hands the root and everything beneath it to uid. lchown changes a link itself rather than what
// it points to. The group follows the uid, except that uid 0 gets group 0. A failed ASSERT here
// returns only from this helper, so the calling test goes on running.
void chown_tree(const fs::path& root, uid_t uid) {
    ASSERT_EQ(::lchown(root.c_str(), uid, uid == 0 ? 0 : uid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid == 0 ? 0 : uid), 0);
    }
}

/// Writes `content` at `path` as a file that is not the helper's to trust.
void plant(const fs::path& path, std::string_view content, uid_t owner, mode_t mode) {
    // write_text creates the file as the test's own user. Ownership and mode are forced
    // afterwards, so the final bits are exactly `mode` whatever the file was created with.
    write_text(path, content);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

/// The private folder the helper run as "nobody" falls back to, removed before and after. It
/// is one folder for the whole computer, so tests that use it, in this run or a parallel one,
/// take turns through a lock.
class NobodysPrivateFolder {
public:
    // The lock is taken before anything is cleared, so a folder still in use by another holder is
    // never removed under it. The lock is released only when turn_ closes.
    NobodysPrivateFolder() {
        ::flock(turn_.get(), LOCK_EX);
        clear();
    }
    // The destructor body runs before the members are destroyed, so this clear still happens while
    // turn_ holds the lock.
    ~NobodysPrivateFolder() { clear(); }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    // The error_code overload makes removing an absent folder a quiet no-op, and any failure is
    // ignored rather than thrown.
    void clear() const {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Built from nobody's uid, so the test, running as root, names the same folder the helper
    // picks when it runs as nobody. The refusal messages in the tests below embed this path.
    fs::path path_ = fs::path("/tmp") / ("orvane-helper-" + std::to_string(nobody()));
    // Every test process opens the same lock file in /tmp, so turns are shared across parallel
    // runs. O_CLOEXEC keeps the descriptor, and with it the lock, out of the helper processes the
    // bridge starts.
    shared::UniqueFd turn_{::open("/tmp/orvane-test-nobodys-folder.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
};

// One way a planted file fails to be the helper's own. refusal is the tail the helper appends to
// each error it gives for that file.
struct Planted {
    const char* label;
    uid_t owner;
    mode_t mode;
    const char* refusal;
};

}  // namespace

TEST(ForeignFiles, PlantedJobResultAndUndoFilesAreNeitherReadNorWritten) {
    // The first case is owned by nobody and is readable. The second is owned by root, the test's
    // own user, but anyone may write it, so ownership alone is not what is checked.
    for (const Planted& planted : {Planted{"another user's file", nobody(), 0644, "not this user's own file"},
                                   Planted{"a file anyone may write", 0, 0666, "writable by other users"}}) {
        SCOPED_TRACE(planted.label);
        Bridge bridge;
        const auto victim = bridge.dir() / "victim.mp3";
        write_text(victim, "precious");
        // If this undo log were acted on, undoing the move would take victim.mp3 away to
        // elsewhere.mp3, and undoing the copy would remove it. The check on victim's content
        // catches either.
        const std::string undo_log =
            Json::array({Json{{"action", "move"}, {"from", (bridge.dir() / "elsewhere.mp3").string()}, {"to", victim.string()}},
                         Json{{"action", "copy"}, {"from", "x"}, {"to", victim.string()}}})
                .dump();
        // If this file were trusted, the job queries would report running at 50 instead of idle.
        const std::string running = R"({"state":"running","pct":50,"message":"planted"})";
        // All six planted files sit in bridge.tmp(), where the helper keeps its job, result and
        // undo files. They cover both jobs, both results, the undo log and the pull job.
        plant(bridge.tmp() / "orvane-mediaapply-undo.json", undo_log, planted.owner, planted.mode);
        plant(bridge.tmp() / "orvane-mediaapply-result.json", R"({"total":1,"canUndo":true})", planted.owner, planted.mode);
        plant(bridge.tmp() / "orvane-mediainv-result.json", R"({"root":"planted"})", planted.owner, planted.mode);
        plant(bridge.tmp() / "orvane-mediaapply.json", running, planted.owner, planted.mode);
        plant(bridge.tmp() / "orvane-mediainv.json", running, planted.owner, planted.mode);
        plant(bridge.tmp() / "orvane-ollama-pull.json", R"({"status":"success"})", planted.owner, planted.mode);

        // One batch of six requests; each reply is expected at the index of its request.
        const auto replies = bridge.send({{{"id", 1}, {"method", "mediaUndo"}},
                                          {{"id", 2}, {"method", "mediaApplyResult"}},
                                          {{"id", 3}, {"method", "mediaInventoryResult"}},
                                          {{"id", 4}, {"method", "mediaApplyJob"}},
                                          {{"id", 5}, {"method", "mediaInventoryJob"}},
                                          {{"id", 6}, {"method", "ollamaJob"}}});
        ASSERT_EQ(replies.size(), 6u);
        // Reads of undo and results fail outright, and the suffix names why the planted file was
        // passed over.
        EXPECT_EQ(replies[0]["error"], std::string("mediaUndo failed: nothing to undo: ") + planted.refusal);
        EXPECT_EQ(replies[1]["error"], std::string("mediaApplyResult failed: no apply result: ") + planted.refusal);
        EXPECT_EQ(replies[2]["error"], std::string("mediaInventoryResult failed: no inventory result: ") + planted.refusal);
        const Json idle = {{"state", "idle"}, {"pct", 0}, {"message", ""}};
        // Job status queries do not fail: they answer exactly as if no job file existed. The pull
        // job's idle reply uses "status" and a floating-point pct.
        EXPECT_EQ(replies[3]["result"], idle);
        EXPECT_EQ(replies[4]["result"], idle);
        EXPECT_EQ(replies[5]["result"], Json({{"status", "idle"}, {"pct", 0.0}, {"message", ""}}));
        EXPECT_EQ(read_text(victim), "precious");
        // The planted undo log is neither deleted nor rewritten by the refused undo.
        EXPECT_EQ(read_text(bridge.tmp() / "orvane-mediaapply-undo.json"), undo_log);

        // A scan writes nothing into a planted job file.
        write_text(bridge.dir() / "scan/a.mp3", "a");
        // The scan still starts, but the planted file keeps its exact content, so no progress was
        // written through it.
        EXPECT_EQ(bridge.result("mediaInventory", {{"path", (bridge.dir() / "scan").string()}}), Json({{"started", true}}));
        EXPECT_EQ(read_text(bridge.tmp() / "orvane-mediainv.json"), running);
    }
}

TEST(PrivateTempFolder, WithoutTmpdirOrRuntimeFolderTheUserGetsAPrivateFolder) {
    // Declared before the bridge, so the lock is held before the helper starts. It is destroyed
    // after the bridge, clearing the folder once the helper is gone.
    const NobodysPrivateFolder folder;
    Bridge bridge;
    // With both variables removed, the helper run as nobody has no temporary folder given to it
    // and must fall back to its private one.
    bridge.env_removals = {"TMPDIR", "XDG_RUNTIME_DIR"};
    bridge.launcher = test_support::as_nobody();
    write_text(bridge.dir() / "scan/a.mp3", "a");
    // Nobody needs to read the scan folder, and the test files were created by root.
    chown_tree(bridge.dir().path(), nobody());

    EXPECT_EQ(bridge.result("mediaInventory", {{"path", (bridge.dir() / "scan").string()}}), Json({{"started", true}}));
    // The result is found, so the helper reads back from the same fallback folder it wrote into.
    EXPECT_EQ(bridge.result("mediaInventoryResult")["total"], 1);
    struct stat info {};
    // lstat, so a link at that path would show as a link rather than as the folder it points to.
    ASSERT_EQ(::lstat(folder.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Masking with 07777 keeps setuid, setgid and sticky bits in the comparison, so only a plain
    // 0700 passes.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, nobody());
    EXPECT_TRUE(fs::exists(folder.path() / "orvane-mediainv-result.json"));
}

TEST(PrivateTempFolder, AFolderSomeoneElseCouldHaveMadeIsRefused) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& at, const fs::path& spare)> make;
        const char* refusal;
    };
    // The link points at spare, which chown_tree gives to nobody, so even a link to the user's own
    // folder is refused.
    const std::vector<Case> cases{
        {"a link to a folder of the user's", [](const fs::path& at, const fs::path& spare) { fs::create_symlink(spare, at); },
         "it is a symbolic link"},
        {"a folder of another user's",
         [](const fs::path& at, const fs::path&) {
             // Created by the test, which runs as root, so the folder belongs to root and not to
             // the helper's user, nobody.
             fs::create_directory(at);
             ::chmod(at.c_str(), 0755);
         },
         "it belongs to another user"},
        {"a folder anyone may write to",
         [](const fs::path& at, const fs::path&) {
             // Owned by nobody this time, so only the world-writable mode is left to refuse.
             fs::create_directory(at);
             ::chown(at.c_str(), nobody(), nobody());
             ::chmod(at.c_str(), 0777);
         },
         "it is writable by other users"},
        {"a file", [](const fs::path& at, const fs::path&) { write_text(at, ""); }, "it is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const NobodysPrivateFolder folder;
        Bridge bridge;
        bridge.env_removals = {"TMPDIR", "XDG_RUNTIME_DIR"};
        bridge.launcher = test_support::as_nobody();
        write_text(bridge.dir() / "scan/a.mp3", "a");
        fs::create_directories(bridge.dir() / "spare");
        chown_tree(bridge.dir().path(), nobody());
        // Made after chown_tree, so a folder or file made here stays root's. The link case points
        // at the spare folder nobody already owns.
        c.make(folder.path(), bridge.dir() / "spare");

        // The start itself says why; nothing is scanned.
        const auto refused = fmt::format("temporary folder {} refused: {}", folder.path().string(), c.refusal);
        // The refusal comes back from the start request itself, naming the folder and the reason.
        EXPECT_EQ(bridge.error("mediaInventory", {{"path", (bridge.dir() / "scan").string()}}), "mediaInventory failed: " + refused);
        // A later result query repeats the same reason.
        EXPECT_EQ(bridge.error("mediaInventoryResult"), "mediaInventoryResult failed: no inventory result: " + refused);
        EXPECT_EQ(bridge.result("mediaInventoryJob")["state"], "idle");
        // An empty spare shows that nothing was written through the link.
        EXPECT_TRUE(fs::is_empty(bridge.dir() / "spare"));
    }
}
