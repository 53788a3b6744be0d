// The duplicate pass's cache: what it lets a rescan skip, what makes it read a file again, and
// what it never trusts (a damaged file, another user's, a link); its bound and privacy; the
// real helper keeping it through an inventory and an apply, and without a writable folder.
#include "generated_tree.hpp"
#include "media_fixtures.hpp"

#include "media_organize/hash_cache.hpp"
#include "support/helper_process.hpp"

#include <gmock/gmock.h>


#include <limits>

using namespace dup_test;
using media_organize::FileKey;
using media_test::Json;
using media_organize::file_key_at;
using media_organize::find_duplicates;
using media_organize::HashCache;
using media_organize::Learned;
using media_organize::ReadCounts;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using testing::ElementsAre;

namespace fs = std::filesystem;
using media_test::nobody;

namespace {

// Same size and seed give byte-identical files, which makes duplicates. A different seed gives
// different content of the same size, so those files land in the same size bucket but must not
// group.
std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = static_cast<char>(rng());
    return bytes;
}

/// Files in a folder, passed through the duplicate pass with a cache file beside them.
class Library {
public:
    // names_ keeps the order of adding, and scan uses that order as each candidate's index.
    void add(const std::string& name, const std::string& bytes) {
        write_text(dir_ / "lib" / name, bytes);
        names_.push_back(name);
    }
    [[nodiscard]] fs::path path(const std::string& name) const { return dir_ / "lib" / name; }
    // The cache lives outside lib/, and it is never added to names_, so it is never a candidate
    // itself.
    [[nodiscard]] fs::path cache_file() const { return dir_ / "data/cache"; }
    [[nodiscard]] fs::path root() const { return dir_ / "lib"; }

    struct Outcome {
        std::vector<std::vector<std::string>> groups;
        std::uint64_t opened = 0;
        std::optional<std::string> ignored;
    };

    /// One scan: the cache loaded, the pass, the cache bounded and saved.
    Outcome scan(bool trust_all = true) const {
        auto cache = HashCache::load(cache_file());
        // A bound of the largest int64 treats every file's change time as old enough to remember.
        // With false the load's own bound applies, which the just-before-the-scan test relies on.
        if (trust_all) cache.trust_changes_before(std::numeric_limits<std::int64_t>::max());
        std::vector<DupCandidate> candidates;
        for (const auto& name : names_) {
            // Files removed since being added are skipped, and indices stay dense because each one
            // is candidates.size() at push time.
            if (fs::exists(path(name)))
                candidates.push_back({candidates.size(), fs::file_size(path(name)), path(name), name, file_key_at(path(name))});
        }
        ReadCounts counts;
        Outcome out;
        // Read before the pass: the reason the load discarded the stored file, if it did.
        out.ignored = cache.ignored_because();
        for (const auto& group : find_duplicates(candidates, {.cache = &cache, .counts = &counts})) {
            auto& names = out.groups.emplace_back();
            for (const auto index : group.members) names.push_back(candidates[index].name);
        }
        // Every scan is checked against the whole-file SHA-256 reference, so a cache can change
        // how much is read but never the groups.
        EXPECT_EQ(out.groups, members_as_names(reference_groups(candidates), candidates));
        // Drops the entries under lib/ that this pass did not look up, then saves, so the bound
        // holds before each save.
        cache.forget_unseen_under(root());
        EXPECT_TRUE(cache.save());
        out.opened = counts.files_opened.load();
        return out;
    }

private:
    // Turns member indices into names, keeping the group order and the keeper order within each
    // group.
    static std::vector<std::vector<std::string>> members_as_names(const std::vector<DupGroup>& groups,
                                                                  const std::vector<DupCandidate>& candidates) {
        std::vector<std::vector<std::string>> out;
        for (const auto& g : groups) {
            auto& names = out.emplace_back();
            for (const auto index : g.members) names.push_back(candidates[index].name);
        }
        return out;
    }

    TempDir dir_;
    std::vector<std::string> names_;
};

// pwrite at offset 0 without truncating keeps the inode and, for same-length bytes, the size; only
// the content and the change time move.
void rewrite_in_place(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Access and modification times can be put back, but the change time cannot: utimensat itself sets
// it to now, so the file's key still differs.
void set_mtime(const fs::path& path, const struct stat& like) {
    const timespec times[2] = {like.st_atim, like.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(HashCache, AnUnchangedLibraryIsNotReadAgain) {
    Library lib;
    const std::string song = pattern(90'000, 1);
    lib.add("Song.mp3", song);
    lib.add("Song (1).mp3", song);
    lib.add("Other.mp3", pattern(90'000, 2));
    lib.add("Small.mp3", "tiny");
    lib.add("Small copy.mp3", "tiny");
    const auto first = lib.scan();
    // Groups come in order of their smallest index. Within a group the keeper comes first, ordered
    // by duplicate marker and then by name length.
    EXPECT_THAT(first.groups, ElementsAre(ElementsAre("Song.mp3", "Song (1).mp3"), ElementsAre("Small.mp3", "Small copy.mp3")));
    EXPECT_GT(first.opened, 0u);
    const auto again = lib.scan();
    EXPECT_EQ(again.groups, first.groups);
    // The groups come out the same while no file is opened at all, so everything came from the
    // cache.
    EXPECT_EQ(again.opened, 0u);
}

TEST(HashCache, AFileChangedOrReplacedSinceIsReadAgain) {
    struct Case {
        const char* label;
        bool starts_identical;
        std::function<void(const fs::path& target, const std::string& other_bytes)> change;
    };
    // keep_mtime restores the old times after the rewrite, so only the change time reveals the
    // edit.
    const auto edit = [](const fs::path& target, const std::string& bytes, bool keep_mtime) {
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        rewrite_in_place(target, bytes);
        if (keep_mtime) set_mtime(target, before);
    };
    // The replacement is a new file given the old times, and rename puts it in place as a
    // different file at the same path.
    const auto replace = [](const fs::path& target, const std::string& bytes) {
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        write_text(target.string() + ".new", bytes);
        set_mtime(target.string() + ".new", before);
        fs::rename(target.string() + ".new", target);
    };
    const std::vector<Case> cases{
        {"edited in place", true, [&](const fs::path& t, const std::string& b) { edit(t, b, false); }},
        {"edited in place, modification time put back", true, [&](const fs::path& t, const std::string& b) { edit(t, b, true); }},
        {"replaced by a file of the same size and modification time", true,
         [&](const fs::path& t, const std::string& b) { replace(t, b); }},
        {"made a copy in place, modification time put back", false, [&](const fs::path& t, const std::string& b) { edit(t, b, true); }},
        {"replaced by a copy of the same size and modification time", false,
         [&](const fs::path& t, const std::string& b) { replace(t, b); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Library lib;
        const std::string a = pattern(200'000, 3);
        std::string b = a;
        // A and B share size, start and end and differ only at byte 100000 of 200000, so any
        // shortcut over the edges would wrongly group them.
        b[100'000] ^= 1;  // same edges: only the whole content tells
        lib.add("A.mp3", a);
        lib.add("B.mp3", c.starts_identical ? a : b);
        EXPECT_EQ(lib.scan().groups.size(), c.starts_identical ? 1u : 0u);
        // Ensures the change below leaves a change time different from the one the first scan
        // remembered.
        past_clock_step();
        // Each case swaps B's content: identical files become different, and different files
        // become identical.
        c.change(lib.path("B.mp3"), c.starts_identical ? b : a);
        const auto after = lib.scan();
        EXPECT_EQ(after.groups.size(), c.starts_identical ? 0u : 1u);
        // In every case the group count flips and files were opened again, so the remembered
        // answer was not reused.
        EXPECT_GT(after.opened, 0u);
    }
}

TEST(HashCache, AFileChangedJustBeforeTheScanIsNotRemembered) {
    // Its change time may not tick again for a change right after the read.
    Library lib;
    lib.add("A.mp3", pattern(50'000, 4));
    lib.add("B.mp3", pattern(50'000, 4));
    // With the default bound, files written just now are opened on both scans: the first scan did
    // not keep them.
    EXPECT_GT(lib.scan(false).opened, 0u);
    EXPECT_GT(lib.scan(false).opened, 0u);
}

TEST(HashCache, ADamagedCacheIsIgnoredAndRebuilt) {
    struct Case {
        const char* label;
        std::function<std::string(std::string)> damage;
    };
    const std::vector<Case> cases{
        {"empty", [](std::string) { return std::string(); }},
        {"cut short", [](std::string s) { return s.substr(0, s.size() / 2); }},
        {"one byte changed",
         [](std::string s) {
             s[s.size() / 2] ^= 0x10;
             return s;
         }},
        {"bytes added", [](std::string s) { return s + "x"; }},
        {"another format",
         [](std::string s) {
             s[7] = '9';
             return s;
         }},
        {"text", [](std::string) { return std::string("{\"not\": \"a cache\"}"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Library lib;
        lib.add("A.mp3", pattern(30'000, 5));
        lib.add("B.mp3", pattern(30'000, 5));
        lib.add("C.mp3", pattern(30'000, 6));
        // The first scan starts with no cache file at all, and that is not reported as a reason
        // for ignoring one.
        ASSERT_FALSE(lib.scan().ignored);
        // Damages the file the first scan saved.
        write_text(lib.cache_file(), c.damage(read_text(lib.cache_file())));
        const auto damaged = lib.scan();
        EXPECT_TRUE(damaged.ignored);
        EXPECT_GT(damaged.opened, 0u);
        // The damaged cache is ignored, everything is read again, and the groups stay correct.
        EXPECT_THAT(damaged.groups, ElementsAre(ElementsAre("A.mp3", "B.mp3")));
        // The damaged scan's own save replaced the file, so this scan is served entirely from the
        // cache.
        const auto rebuilt = lib.scan();
        EXPECT_FALSE(rebuilt.ignored);
        EXPECT_EQ(rebuilt.opened, 0u);
    }
}

TEST(HashCache, ACacheThatIsNotTheUsersOwnIsIgnoredAndReplacedByAPrivateOne) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& cache)> make_foreign;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"another user's", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), nobody(), nobody()), 0); }, "not this user's own file"},
        {"writable by others", [](const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0666), 0); }, "writable by other users"},
        {"a link to a cache",
         [](const fs::path& f) {
             fs::rename(f, f.string() + ".real");
             fs::create_symlink(f.string() + ".real", f);
         },
         "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Library lib;
        lib.add("A.mp3", pattern(30'000, 7));
        lib.add("B.mp3", pattern(30'000, 7));
        ASSERT_FALSE(lib.scan().ignored);
        c.make_foreign(lib.cache_file());
        const auto foreign = lib.scan();
        EXPECT_EQ(foreign.ignored, c.reason);
        EXPECT_GT(foreign.opened, 0u);
        struct stat info {};
        // After the ignored load, the save leaves a regular file owned by the effective user with
        // mode 0600, replacing the link or the foreign file.
        ASSERT_EQ(::lstat(lib.cache_file().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // That replacement is then accepted by the next load.
        EXPECT_FALSE(lib.scan().ignored);
    }
}

TEST(HashCache, IsPrivateAndKeepsOnlyWhatTheScannedFolderStillHolds) {
    TempDir dir;
    write_text(dir / "lib/a.mp3", "a");
    write_text(dir / "lib/b.mp3", "b");
    write_text(dir / "elsewhere/c.mp3", "c");
    const auto key = [&](const char* rel) { return *file_key_at(dir / rel); };
    past_clock_step();
    const auto file = dir / "data/helper/cache";
    {
        auto cache = HashCache::load(file);
        cache.trust_changes_before(std::numeric_limits<std::int64_t>::max());
        // Entries are stored directly, keyed by each file's current key and path, so no pass is
        // needed to fill the cache.
        for (const char* rel : {"lib/a.mp3", "lib/b.mp3", "elsewhere/c.mp3"}) cache.remember(key(rel), (dir / rel).native(), {.edges = 1});
        ASSERT_TRUE(cache.save());
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    // The save created the missing helper/ folder with mode 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    {
        // A rescan of lib/ that no longer sees b.mp3.
        auto cache = HashCache::load(file);
        EXPECT_EQ(cache.size(), 3u);
        // A look_up counts as seen. lib/b.mp3 is never looked up, so forget_unseen_under drops it,
        // while c.mp3 is kept because it lies outside lib/.
        EXPECT_TRUE(cache.look_up(key("lib/a.mp3"), (dir / "lib/a.mp3").native()));
        cache.forget_unseen_under(dir / "lib/");
        ASSERT_TRUE(cache.save());
    }
    auto cache = HashCache::load(file);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.look_up(key("lib/a.mp3"), (dir / "lib/a.mp3").native()));
    EXPECT_TRUE(cache.look_up(key("elsewhere/c.mp3"), (dir / "elsewhere/c.mp3").native()));
    EXPECT_FALSE(cache.look_up(key("lib/b.mp3"), (dir / "lib/b.mp3").native()));
}

TEST(HashCache, AnEntryFollowsARenameAndNothingElse) {
    TempDir dir;
    write_text(dir / "a.mp3", "aaaa");
    past_clock_step();
    HashCache cache;
    cache.trust_changes_before(std::numeric_limits<std::int64_t>::max());
    const auto before = *file_key_at(dir / "a.mp3");
    const Learned learned{.edges = 1, .content = 2, .twins = 3};
    cache.remember(before, (dir / "a.mp3").native(), learned);

    fs::rename(dir / "a.mp3", dir / "b.mp3");
    const auto after = *file_key_at(dir / "b.mp3");
    // A rename changes the change time, so the old key no longer matches the renamed file.
    EXPECT_NE(after.ctime_ns, before.ctime_ns);
    // The old key given must be the one the entry was stored under.
    EXPECT_FALSE(cache.follow_rename(after, after, (dir / "b.mp3").native()));  // not the key it had
    EXPECT_TRUE(cache.follow_rename(before, after, (dir / "b.mp3").native()));
    ASSERT_TRUE(cache.look_up(after, (dir / "b.mp3").native()));
    EXPECT_EQ(*cache.look_up(after, (dir / "b.mp3").native()), learned);

    // Written to on the way: the entry is dropped.
    FileKey edited = after;
    // The new key differs from the old in modification time as well, so the entry is dropped
    // instead of moved.
    edited.mtime_ns += 1;
    EXPECT_FALSE(cache.follow_rename(after, edited, (dir / "b.mp3").native()));
    EXPECT_FALSE(cache.look_up(after, (dir / "b.mp3").native()));
}

TEST(HashCacheProcess, AnInventoryRemembersAndAnApplyCarriesItToTheNewNames) {
    media_test::Bridge bridge;
    const auto music = bridge.dir() / "music";
    const std::string song = pattern(80'000, 8);
    write_text(music / "Song.mp3", song);
    write_text(music / "Song (1).mp3", song);
    write_text(music / "Other.mp3", pattern(80'000, 9));
    // Files changed in the last two seconds are read again at every scan, not remembered.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(bridge.result("mediaInventory", {{"path", music.string()}}), Json({{"started", true}}));
    // One extra copy: Song.mp3 and Song (1).mp3 form the only group.
    EXPECT_EQ(bridge.result("mediaInventoryResult")["dupExtra"], 1);
    const auto cache_file = bridge.dir() / "data/com.kestrineproject.helper/media-hash-cache";
    struct stat info {};
    ASSERT_EQ(::stat(cache_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const auto library = bridge.dir() / "library";
    // Relative targets are resolved against libraryRoot, which is where the look-ups below find
    // the moved files.
    const Json ops = Json::array({Json{{"action", "move"}, {"from", (music / "Song.mp3").string()}, {"to", "A/Song.mp3"}},
                                  Json{{"action", "move"}, {"from", (music / "Song (1).mp3").string()}, {"to", "B/Song (1).mp3"}}});
    EXPECT_EQ(bridge.result("mediaApply", {{"ops", ops}, {"libraryRoot", library.string()}}), Json({{"started", true}}));
    EXPECT_EQ(bridge.result("mediaApplyResult")["moved"], 2);

    auto cache = HashCache::load(cache_file);
    ASSERT_FALSE(cache.ignored_because());
    const Learned* first = cache.look_up(*file_key_at(library / "A/Song.mp3"), (library / "A/Song.mp3").native());
    const Learned* second = cache.look_up(*file_key_at(library / "B/Song (1).mp3"), (library / "B/Song (1).mp3").native());
    ASSERT_TRUE(first && second);
    // Both moved copies carry the same nonzero twins value, so what the inventory learned moved
    // with them to their new names.
    EXPECT_NE(first->twins, 0u);
    EXPECT_EQ(first->twins, second->twins);
    // Other.mp3 was never moved and keeps its entry.
    EXPECT_TRUE(cache.look_up(*file_key_at(music / "Other.mp3"), (music / "Other.mp3").native()));
}

TEST(HashCacheProcess, WithoutAWritableDataFolderTheScanStillAnswers) {
    media_test::Bridge bridge;
    bridge.launcher = test_support::as_nobody();
    const auto music = bridge.dir() / "music";
    write_text(music / "Song.mp3", "same bytes");
    write_text(music / "Song (1).mp3", "same bytes");
    fs::create_directories(bridge.dir() / "data");
    // Everything goes to nobody, so the only obstacle left for the helper is the read-only data
    // folder.
    for (const auto& entry : fs::recursive_directory_iterator(bridge.dir().path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody(), nobody()), 0);
    ASSERT_EQ(::lchown(bridge.dir().path().c_str(), nobody(), nobody()), 0);
    // Mode 0500 lets nobody read the data folder but not create the helper's folder inside it.
    ASSERT_EQ(::chmod((bridge.dir() / "data").c_str(), 0500), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // old enough to be remembered

    EXPECT_EQ(bridge.result("mediaInventory", {{"path", music.string()}}), Json({{"started", true}}));
    // The failed save is reported on the helper's error stream, and the inventory still completes.
    EXPECT_THAT(bridge.last_err, testing::HasSubstr("media hash cache not saved: Permission denied"));
    const Json result = bridge.result("mediaInventoryResult");
    EXPECT_EQ(result["dupExtra"], 1);
    // The keeper is Song.mp3, the name without a duplicate marker.
    EXPECT_EQ(result["dupGroups"][0]["original"], (music / "Song.mp3").string());
    EXPECT_FALSE(fs::exists(bridge.dir() / "data/com.kestrineproject.helper"));
}
