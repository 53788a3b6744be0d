// The index beside the store file, through the real helper: whatever other programs do to
// canonical.json or to the index, and however a push ends, every read answers exactly what a
// fresh scan of canonical.json answers.
#include "brain_fixture.hpp"

#include "brain_store/fast_path/file_bytes.hpp"
#include "brain_store/fast_path/index_format.hpp"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

using brain_test::BrainFixture;
using shared::Json;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> store_names{"events", "tags", "summaries", "archive", "archive_content", "embeddings"};

std::string request(int id, std::string_view method, const Json& args) {
    return test_support::frame(Json({{"id", id}, {"method", method}, {"args", args}}).dump());
}

/// Every read of a brain directory as reply bodies: status, the keys of each store, and a
/// pull of every key of each store (two helper processes, as the extension's sync does it).
std::vector<std::string> reads_of(const fs::path& dir) {
    const shared::ChildProcess::Options options{.env_overrides = {"ORVANE_BRAIN_DIR=" + dir.string()}};
    std::string input = request(0, "brainStatus", Json::object());
    for (std::size_t i = 0; i < store_names.size(); ++i)
        input += request(static_cast<int>(i) + 1, "brainKeys", {{"store", store_names[i]}});
    auto bodies = test_support::split_frames(test_support::run_helper(brain_test::bridge_args, input, options).out);
    EXPECT_EQ(bodies.size(), store_names.size() + 1);
    std::string pulls;
    for (std::size_t i = 1; i < bodies.size(); ++i) {
        const auto reply = shared::parse_json(bodies[i]).value();
        pulls += request(static_cast<int>(i), "brainPull", {{"store", store_names[i - 1]}, {"keys", reply["result"]["keys"]}});
    }
    for (auto& body : test_support::split_frames(test_support::run_helper(brain_test::bridge_args, pulls, options).out)) {
        bodies.push_back(std::move(body));
    }
    return bodies;
}

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

/// Puts a file's access and modification times back as they were.
void restore_times(const fs::path& path, const struct stat& before) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/// Overwrites `from` with `to` (the same length) inside the file, without replacing it.
void overwrite_in_place(const fs::path& path, std::string_view from, std::string_view to) {
    ASSERT_EQ(from.size(), to.size());
    const std::string text = test_support::read_text(path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    shared::UniqueFd fd(::open(path.c_str(), O_WRONLY));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
}

}  // namespace

class IndexFixture : public BrainFixture {
protected:
    fs::path store = brain / "canonical.json";
    fs::path index = brain / "canonical.index";

    /// Three events and two memories, pushed by the helper, and read once.
    void start_store() {
        fs::remove_all(brain);
        call("brainPush", {{"stores",
                            {{"events", {{{"id", "a"}, {"v", "1111"}}, {{"id", "b"}, {"v", "2222"}}, {{"id", "c"}, {"v", "3333"}}}},
                             {"archive", {{{"id", "m1"}, {"t", "first"}}, {{"id", "m2"}, {"t", "second"}}}}}}});
        ASSERT_TRUE(fs::exists(index)) << "a push indexes the file it wrote";
        (void)reads_of(brain);
    }

    /// What the helper answers for canonical.json as it is now, with no index to go by.
    std::vector<std::string> fresh_scan() {
        const fs::path fresh = temp / "fresh";
        fs::remove_all(fresh);
        fs::create_directories(fresh);
        fs::copy_file(store, fresh / "canonical.json");
        return reads_of(fresh);
    }

    /// Reads equal a fresh scan, and still do after a push (which goes by the index too).
    void expect_reads_of_the_file(const std::string& label) {
        EXPECT_EQ(reads_of(brain), fresh_scan()) << label;
        call("brainPush", {{"stores", {{"tags", {{{"id", "t-" + std::to_string(pushes++)}}}}}}});
        EXPECT_EQ(reads_of(brain), fresh_scan()) << label << ", after a push";
    }

    int pushes = 0;
};

TEST_F(IndexFixture, ChangesByOtherProgramsAreSeenHoweverTheyAreMade) {
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"in place, same size", [&] { overwrite_in_place(store, R"("v":"2222")", R"("v":"2929")"); }},
        {"in place, same size, old modification time put back",
         [&] {
             const auto before = stat_of(store);
             overwrite_in_place(store, R"("v":"2222")", R"("v":"2929")");
             restore_times(store, before);
         }},
        {"in place, a key renamed, same size, old modification time put back",
         [&] {
             const auto before = stat_of(store);
             overwrite_in_place(store, R"("a":{"id":"a")", R"("d":{"id":"d")");
             restore_times(store, before);
         }},
        {"by rename, same size, old modification time put back",
         [&] {
             const auto before = stat_of(store);
             std::string text = test_support::read_text(store);
             text.replace(text.find("first"), 5, "FIRST");
             test_support::write_text(brain / "edited", text);
             restore_times(brain / "edited", before);
             fs::rename(brain / "edited", store);
         }},
        {"by rename, twice, the first file's inode free again",
         [&] {
             const auto before = stat_of(store);
             const std::string text = test_support::read_text(store);
             for (const std::string_view value : {"4444", "5555"}) {
                 std::string edited = text;
                 edited.replace(edited.find("3333"), 4, value);
                 test_support::write_text(brain / "edited", edited);
                 restore_times(brain / "edited", before);
                 fs::rename(brain / "edited", store);
             }
         }},
        {"shrunk in place", [&] { fs::resize_file(store, fs::file_size(store) - 3); }},
    };
    for (const auto& [label, change] : changes) {
        start_store();
        change();
        expect_reads_of_the_file(label);
    }
}

TEST_F(IndexFixture, AChangeInTheSameInstantAsThePushIsSeen) {
    // Another program writes into the file the moment the push has renamed it into place,
    // within the same tick of the file system's clock, and puts the old times back.
    for (int attempt = 0; attempt < 16; ++attempt) {
        start_store();
        const ino_t old_inode = stat_of(store).st_ino;
        const pid_t watcher = ::fork();
        ASSERT_GE(watcher, 0);
        if (watcher == 0) {
            // Only system calls from here: the test process may have had other threads when it
            // forked (a sanitizer's among them), and one of them may have held the allocator's lock.
            static char text[64 * 1024];
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            struct stat info {};
            while (std::chrono::steady_clock::now() < give_up) {
                if (::stat(store.c_str(), &info) != 0 || info.st_ino == old_inode) continue;
                const int fd = ::open(store.c_str(), O_RDWR);
                const ssize_t length = fd < 0 ? -1 : ::pread(fd, text, sizeof text, 0);
                // A key renamed: only a scan sees the store's keys change.
                const auto at = length <= 0 ? std::string_view::npos
                                            : std::string_view(text, static_cast<std::size_t>(length)).find(R"("a":{"id":"a")");
                if (at == std::string_view::npos || ::pwrite(fd, R"("d":{"id":"d")", 13, static_cast<off_t>(at)) != 13) ::_exit(1);
                const timespec times[2] = {info.st_atim, info.st_mtim};
                ::futimens(fd, times);
                ::_exit(0);
            }
            ::_exit(2);
        }
        call("brainPush", {{"stores", {{"summaries", {{{"id", "s" + std::to_string(attempt)}}}}}}});
        int status = 0;
        ASSERT_EQ(::waitpid(watcher, &status, 0), watcher);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the watcher did not change the file";
        ASSERT_THAT(store_text(), testing::HasSubstr(R"("d":{"id":"d")"));
        expect_reads_of_the_file("attempt " + std::to_string(attempt));
    }
}

TEST_F(IndexFixture, AnIndexThatCannotBeTrustedIsNeverUsed) {
    const auto other_store_index = [&] {
        const fs::path other = temp / "other";
        fs::remove_all(other);
        const shared::ChildProcess::Options options{.env_overrides = {"ORVANE_BRAIN_DIR=" + other.string()}};
        // The same rows but one, of the same sizes: only the identity tells the files apart.
        const Json rows = {{{"id", "a"}, {"v", "1111"}}, {{"id", "b"}, {"v", "2222"}}, {{"id", "x"}, {"v", "3333"}}};
        (void)test_support::run_helper(
            brain_test::bridge_args,
            request(1, "brainPush",
                    {{"stores", {{"events", rows}, {"archive", {{{"id", "m1"}, {"t", "first"}}, {{"id", "m2"}, {"t", "second"}}}}}}}),
            options);
        return test_support::read_text(other / "canonical.index");
    };
    const auto rewrite = [&](const std::function<void(std::string&)>& edit) {
        std::string bytes = test_support::read_text(index);
        edit(bytes);
        test_support::write_text(index, bytes);
    };
    /// The index re-encoded with its checksums right and its rows changed by `edit`.
    const auto re_encode = [&](const std::function<void(std::vector<brain_store::IndexedRow>&)>& edit) {
        const std::string bytes = test_support::read_text(index);
        const auto header = brain_store::parse_index_header(bytes, bytes.size()).value();
        std::vector<brain_store::IndexSourceStore> stores;
        for (const auto& described : header.stores) {
            auto& source = stores.emplace_back(brain_store::IndexSourceStore{
                described.name, described.is_object, described.value_offset, described.value_length, {}, described.value_checksum});
            source.timed = described.timed;
            if (!described.is_object) continue;
            source.rows = brain_store::parse_index_section(
                              std::string_view(bytes).substr(described.section_offset, described.section_length), described)
                              .value();
            if (described.name == "events") edit(source.rows);
        }
        test_support::write_text(index, brain_store::encode_index(header.file, header.reference, stores));
    };
    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"removed", [&] { fs::remove(index); }},
        {"empty", [&] { fs::resize_file(index, 0); }},
        {"truncated to its prefix", [&] { fs::resize_file(index, 27); }},
        {"truncated by half", [&] { fs::resize_file(index, fs::file_size(index) / 2); }},
        {"truncated by one byte", [&] { fs::resize_file(index, fs::file_size(index) - 1); }},
        {"a byte of the header changed", [&] { rewrite([](std::string& b) { b[40] = static_cast<char>(b[40] ^ 1); }); }},
        {"a byte of a section changed",
         [&] { rewrite([](std::string& b) { b[b.size() - 20] = static_cast<char>(b[b.size() - 20] ^ 4); }); }},
        {"another format version",
         [&] { rewrite([](std::string& b) { b[19] = static_cast<char>(brain_store::index_format_version + 1); }); }},
        {"a folder",
         [&] {
             fs::remove(index);
             fs::create_directories(index / "inside");
         }},
        {"copied from another store", [&] { test_support::write_text(index, other_store_index()); }},
        {"rows swapped, checksums right",
         [&] {
             re_encode([](auto& rows) {
                 std::swap(rows[0].offset, rows[1].offset);
                 std::swap(rows[0].length, rows[1].length);
             });
         }},
        {"a row cut short, checksums right", [&] { re_encode([](auto& rows) { rows[1].length -= 2; }); }},
        {"a row's span off by one, checksums right",
         [&] {
             re_encode([](auto& rows) {
                 rows[2].offset += 1;
                 rows[2].length -= 1;
             });
         }},
    };
    for (const auto& [label, damage] : damages) {
        start_store();
        damage();
        expect_reads_of_the_file(label);
        if (label == "a folder") fs::remove_all(index);
    }
}

TEST_F(IndexFixture, AReadRacingPushesSeesTheOldRowsOrTheNewNeverAMix) {
    // Every push replaces all rows with those of one generation; a pull of all keys must find
    // them all, of one generation.
    const auto rows_of = [](int generation) {
        Json rows = Json::array();
        for (int i = 0; i < 60; ++i)
            rows.push_back({{"id", fmt::format("k{:02}", i)}, {"gen", generation}, {"pad", std::string(2000, 'p')}});
        return rows;
    };
    call("brainPush", {{"stores", {{"events", rows_of(0)}}}});
    std::vector<std::string> keys;
    for (int i = 0; i < 60; ++i) keys.push_back(fmt::format("k{:02}", i));
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        for (int generation = 1; generation <= 25; ++generation) call("brainPush", {{"stores", {{"events", rows_of(generation)}}}});
        done = true;
    });
    int reads = 0;
    while (!done || reads < 10) {
        const Json reply = call("brainPull", {{"store", "events"}, {"keys", keys}});
        ASSERT_EQ(reply["rows"].size(), 60u) << reply.dump().substr(0, 200);
        for (const auto& row : reply["rows"]) ASSERT_EQ(row["gen"], reply["rows"][0]["gen"]) << "a mix of two files";
        const Json counted = call("brainKeys", {{"store", "events"}});
        ASSERT_EQ(counted["keys"].size(), 60u);
        ++reads;
    }
    pusher.join();
    EXPECT_EQ(reads_of(brain), fresh_scan());
}

TEST_F(IndexFixture, APushKilledAtAnyMomentNeverLeavesAStaleIndex) {
    Json rows = Json::array();
    for (int i = 0; i < 200; ++i) rows.push_back({{"id", fmt::format("base{:03}", i)}, {"text", std::string(8000, 'x')}});
    call("brainPush", {{"stores", {{"archive", rows}}}});
    const auto start = std::chrono::steady_clock::now();
    call("brainPush", {{"stores", {{"archive", {{{"id", "timing"}}}}}}});
    const auto push_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(4242);
    std::uniform_int_distribution<long> delay(0, push_time.count() * 3 / 2);
    for (int i = 0; i < 30; ++i) {
        // Each push rewrites a row that is there (same size) and adds one.
        const Json pushed = {{{"id", fmt::format("base{:03}", i)}, {"text", std::string(8000, static_cast<char>('a' + i % 26))}},
                             {{"id", fmt::format("crash{:02}", i)}}};
        test_support::HelperProcess helper(brain_test::bridge_args, env());
        helper.send_frame(Json({{"id", 1}, {"method", "brainPush"}, {"args", {{"stores", {{"archive", pushed}}}}}}).dump());
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(helper.pid(), SIGKILL);
        (void)helper.wait();
        fs::remove(brain / "canonical.lock");
        EXPECT_EQ(reads_of(brain), fresh_scan()) << "attempt " << i;
    }
}

TEST_F(IndexFixture, HandEditedFilesAreScannedUntilAPushRewritesThem) {
    // Rows not in the form the helper writes are rewritten for every reply: no index for them.
    write_store("{\n  \"stores\": {\"events\": {\"a\": {\"z\": 1, \"id\": \"a\"}, \"b\": {\"id\": \"b\"}}}}\n");
    EXPECT_EQ(reads_of(brain), fresh_scan());
    EXPECT_FALSE(fs::exists(index));
    call("brainPush", {{"stores", Json::object()}});
    EXPECT_TRUE(fs::exists(index));
    EXPECT_EQ(reads_of(brain), fresh_scan());
}

TEST_F(IndexFixture, AReadIndexesAFileWrittenByAnotherProgram) {
    write_store(R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{"a":{"id":"a"},"\"q":{"id":"\"q"}}}})");
    // Older than the volume's current tick, so the scan can vouch for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(call("brainKeys", {{"store", "events"}})["keys"], Json({"\"q", "a"}));
    ASSERT_TRUE(fs::exists(index));
    EXPECT_EQ(reads_of(brain), fresh_scan());
    // A read never fails for want of a place to write the index.
    fs::remove(index);
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(brain.c_str(), 0555), 0);
    const auto counts =
        call_wrapped({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"}, "brainStatus", Json::object());
    ASSERT_EQ(::chmod(brain.c_str(), 0755), 0);
    if (::geteuid() == 0) {
        ASSERT_TRUE(counts);
        EXPECT_EQ((*counts)["counts"]["events"], 2);
        EXPECT_FALSE(fs::exists(index));
    }
}

TEST_F(IndexFixture, APullByTheIndexAnswersInTheOrderAskedAsAScanDoes) {
    // Keys that need escapes, and more rows than a pull asks for: the index finds the keys asked
    // for in one pass in key order, while the reply keeps the order asked, repeats included.
    Json rows = Json::array();
    for (int i = 0; i < 40; ++i) rows.push_back({{"id", "k" + std::to_string(100 + i)}});
    for (const char* odd : {"\"q", "é", "tab\there", "back\\slash", "a/b", "\x01"}) rows.push_back({{"id", odd}});
    fs::remove_all(brain);
    call("brainPush", {{"stores", {{"archive", rows}}}});
    ASSERT_TRUE(fs::exists(index));
    const auto indexed = stat_of(index);

    const Json asked[] = {
        Json::array({"k139", "k100", "\"q", "k139", "missing", 7, nullptr, "é", "\x01", "k120", "zzz", "tab\there", "k100"}),
        Json::array({"back\\slash", "a/b", "", "k1"}),
        Json::array(),
        Json::array({"nothing", "here"}),
    };
    const fs::path fresh = temp / "fresh";
    for (const Json& keys : asked) {
        const auto by_index = call_raw("brainPull", {{"store", "archive"}, {"keys", keys}});
        fs::remove_all(fresh);
        fs::create_directories(fresh);
        fs::copy_file(store, fresh / "canonical.json");
        const auto by_scan =
            test_support::run_helper(brain_test::bridge_args, request(1, "brainPull", {{"store", "archive"}, {"keys", keys}}),
                                     {.env_overrides = {"ORVANE_BRAIN_DIR=" + fresh.string()}});
        const auto scanned = test_support::split_frames(by_scan.out);
        ASSERT_EQ(scanned.size(), 1u) << by_scan.err;
        EXPECT_EQ(scanned[0], by_index.first) << keys.dump();
    }
    EXPECT_EQ(stat_of(index).st_ino, indexed.st_ino) << "the pulls went by the index (a scan would have written a new one)";
    EXPECT_EQ(call("brainPull", {{"store", "archive"}, {"keys", {"k139", "\"q", "k139"}}})["rows"],
              Json({{{"id", "k139"}}, {{"id", "\"q"}}, {{"id", "k139"}}}));
}

TEST_F(IndexFixture, AReadWithNoIndexToTrustWaitsForAWriterAtWorkButNotForEver) {
    // A push holds the write lock until the file it saved is indexed. A read that finds no index
    // it can trust meanwhile waits for the writer (a little) instead of scanning at once.
    start_store();
    overwrite_in_place(store, R"("v":"2222")", R"("v":"2929")");
    const auto hold_lock = [&] {
        shared::UniqueFd fd(::open((brain / "canonical.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        EXPECT_TRUE(fd);
        EXPECT_EQ(::flock(fd.get(), LOCK_EX), 0);
        return fd;
    };
    const std::string keys_request = R"({"id":1,"method":"brainKeys","args":{"store":"events"}})";
    const Json keys = Json::array({"a", "b", "c"});
    {
        auto lock = hold_lock();
        test_support::HelperProcess reader(brain_test::bridge_args, env());
        reader.send_frame(keys_request);
        EXPECT_FALSE(reader.read_frame(std::chrono::milliseconds(100))) << "the read waits while the writer works";
        fs::remove(brain / "canonical.lock");
        lock.reset();
        const auto reply = reader.read_frame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(shared::parse_json(*reply).value()["result"]["keys"], keys);
    }
    {
        // A writer that never finishes (or a lock that is not released) delays a read, never stops it.
        overwrite_in_place(store, R"("v":"2929")", R"("v":"2222")");
        auto lock = hold_lock();
        test_support::HelperProcess reader(brain_test::bridge_args, env());
        reader.send_frame(keys_request);
        const auto reply = reader.read_frame(std::chrono::seconds(10));
        ASSERT_TRUE(reply) << "no answer while the lock is held";
        EXPECT_EQ(shared::parse_json(*reply).value()["result"]["keys"], keys);
        fs::remove(brain / "canonical.lock");
    }
    EXPECT_EQ(reads_of(brain), fresh_scan());
}

TEST_F(IndexFixture, BytesChangedThroughASharedMappingNeverReachTheBrowserAndLoseNoRow) {
    // Another program changes canonical.json through a mapping it shares with the file: a page
    // it has already written to takes further writes without a fault, so the file's size,
    // inode and times all stay as they were, and the index made in between looks current.
    // Here row a's span ends up holding a second row, b, and row c stays where it was.
    const std::string before = R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{)"
                               R"("a":{"id":"a","t":"xxxxxxxxxxxxxxxxxxxx"},"c":{"id":"c"}}}})";
    const std::string_view old_rows = R"("a":{"id":"a","t":"xxxxxxxxxxxxxxxxxxxx"},"c":{"id":"c"})";
    const std::string_view new_rows = R"("a":{"id":"a"},"b":{"id":"b","t":"xxxxx"},"c":{"id":"c"})";
    ASSERT_EQ(old_rows.size(), new_rows.size());

    struct Mapping {
        char* bytes = nullptr;
        std::size_t size = 0;
        void reset() {
            if (bytes != nullptr) ::munmap(bytes, size);
            bytes = nullptr;
        }
        ~Mapping() { reset(); }
    };
    /// The store as `before`, mapped and written to once (so its times change now), then
    /// indexed by a read, then changed through the mapping: true when the change left the
    /// identity the index recorded as it was.
    const auto change_unseen = [&](Mapping& mapping) {
        fs::remove_all(brain);
        write_store(before);
        shared::UniqueFd fd(::open(store.c_str(), O_RDWR));
        mapping.size = before.size();
        void* mapped = ::mmap(nullptr, mapping.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (mapped == MAP_FAILED) return false;
        mapping.bytes = static_cast<char*>(mapped);
        *static_cast<volatile char*>(mapping.bytes) = mapping.bytes[0];  // the page's one write fault
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(call("brainStatus", Json::object())["counts"]["events"], 2);  // scans, and indexes after its reply
        if (!fs::exists(index)) return false;
        const auto identity = brain_store::identity_of(stat_of(store));
        std::memcpy(mapping.bytes + before.find(old_rows), new_rows.data(), new_rows.size());
        return brain_store::identity_of(stat_of(store)) == identity;
    };
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"a pull of row a",
         [&] {
             const auto run = test_support::run_helper(brain_test::bridge_args,
                                                       request(1, "brainPull", {{"store", "events"}, {"keys", {"a", "c"}}}), env());
             const auto frames = test_support::split_frames(run.out);
             ASSERT_EQ(frames.size(), 1u) << run.err;
             const auto reply = shared::parse_json(frames[0]);
             ASSERT_TRUE(reply) << "not JSON: " << frames[0];
             EXPECT_EQ((*reply)["result"]["rows"], Json({{{"id", "a"}}, {{"id", "c"}}}));
         }},
        {"a push that replaces row a",
         [&] {
             const Json reply = call("brainPush", {{"stores", {{"events", {{{"id", "a"}, {"v", 2}}}}}}});
             EXPECT_EQ(reply["counts"]["events"], 3) << reply;
             const auto stored = shared::parse_json(store_text());
             ASSERT_TRUE(stored) << store_text();
             EXPECT_EQ((*stored)["stores"]["events"],
                       Json({{"a", {{"id", "a"}, {"v", 2}}}, {"b", {{"id", "b"}, {"t", "xxxxx"}}}, {"c", {{"id", "c"}}}}));
         }},
    };
    for (const auto& [label, operation] : operations) {
        SCOPED_TRACE(label);
        Mapping mapping;
        bool unseen = false;
        // The system may write the page back (and protect it again) between the two writes;
        // then the second one is seen, and the case is tried again.
        for (int attempt = 0; attempt < 5 && !unseen; ++attempt) {
            mapping.reset();
            unseen = change_unseen(mapping);
        }
        ASSERT_TRUE(unseen) << "the change through the mapping always showed in the file's identity";
        operation();
        EXPECT_EQ(reads_of(brain), fresh_scan());
    }
}
