// The write lock and the replacement of the store file under concurrent writers and crashes,
// with real processes.
#include "brain_fixture.hpp"

#include "brain_store/brain_store.hpp"
#include "brain_store/write_lock.hpp"

#include <gmock/gmock.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

using brain_test::BrainFixture;
using shared::Json;

namespace {

using Clock = std::chrono::steady_clock;

// Builds one framed brainPush request for the given stores. The helper answers with the same id.
std::string push_request(const Json& stores, int id = 1) {
    return test_support::frame(Json({{"id", id}, {"method", "brainPush"}, {"args", {{"stores", stores}}}}).dump());
}

// Keys of the rows in one named store of a store file's text.
std::set<std::string> keys_in(const std::string& store_file, const std::string& store) {
    std::set<std::string> keys;
    const auto doc = shared::parse_json(store_file).value();
    for (const auto& [key, row] : doc["stores"][store].items()) keys.insert(key);
    return keys;
}

}  // namespace

TEST_F(BrainFixture, EightProcessesPushingAtOnceLoseNoRow) {
    // 8 × 50 = 400 distinct rows, all expected in the store at the end.
    constexpr int processes = 8, rows_each = 50;
    std::vector<std::unique_ptr<test_support::HelperProcess>> helpers;
    for (int p = 0; p < processes; ++p) helpers.push_back(std::make_unique<test_support::HelperProcess>(brain_test::bridge_args, env()));
    // Every process gets all its requests at once, so all of them contend for the lock.
    std::vector<std::thread> feeders;
    for (int p = 0; p < processes; ++p) {
        feeders.emplace_back([&, p] {
            std::string input;
            for (int r = 0; r < rows_each; ++r) {
                // Ids such as "p3-r17" are unique across all processes, so a lost row shows as a
                // smaller key count.
                const std::string id = "p" + std::to_string(p) + "-r" + std::to_string(r);
                input += push_request({{"events", {{{"id", id}, {"from", p}}}}}, r);
            }
            helpers[p]->send_raw(input);
            helpers[p]->close_stdin();
        });
    }
    for (auto& feeder : feeders) feeder.join();
    // Each helper's 50 replies are read in turn. A missing reply aborts the test rather than
    // miscounting.
    for (auto& helper : helpers) {
        for (int r = 0; r < rows_each; ++r) {
            const auto reply = helper->read_frame(std::chrono::seconds(120));
            ASSERT_TRUE(reply);
            EXPECT_EQ(shared::parse_json(*reply).value()["ok"], true) << *reply;
        }
        EXPECT_EQ(helper->wait(), 0);
    }
    // 400 keys means no push overwrote another's save with an older copy of the store.
    EXPECT_EQ(keys_in(store_text(), "events").size(), std::size_t{processes * rows_each});
    EXPECT_THAT(files(), testing::ElementsAre("canonical.json"));
}

TEST_F(BrainFixture, AWriterKilledAtAnyMomentLeavesTheOldFileOrTheNewOne) {
    // A store big enough that a push spends a while writing.
    Json rows = Json::array();
    // 300 rows of 8000 characters each, about 2.4 MB of text, so writing the store takes
    // measurable time.
    for (int i = 0; i < 300; ++i) rows.push_back({{"id", "base" + std::to_string(i)}, {"text", std::string(8000, 'x')}});
    call("brainPush", {{"stores", {{"archive", rows}}}});
    // Times one push into the large store; the kill delays below are scaled from it.
    const auto start = Clock::now();
    call("brainPush", {{"stores", {{"archive", {{{"id", "timing"}}}}}}});
    const auto push_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

    // A fixed seed, so the same delays repeat on every run.
    std::mt19937 random(12345);
    // Delays from 0 to 1.5 × the push time. For example, a 40000 µs push gives 0..60000 µs, so
    // kills fall before, during and after the write.
    std::uniform_int_distribution<long> delay(0, push_time.count() * 3 / 2);
    std::set<std::string> committed = keys_in(store_text(), "archive");
    // Counts the attempts whose row reached the store before the kill.
    int landed = 0;
    for (int i = 0; i < 50; ++i) {
        const std::string key = "crash" + std::to_string(i);
        test_support::HelperProcess helper(brain_test::bridge_args, env());
        helper.send_raw(push_request({{"archive", {{{"id", key}}}}}));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(helper.pid(), SIGKILL);
        (void)helper.wait();

        // The file must parse after every kill: a half-written store is never left in its place.
        const std::string text = store_text();
        ASSERT_TRUE(shared::parse_json(text)) << "attempt " << i;
        auto keys = keys_in(text, "archive");
        // No row committed before this attempt is missing.
        EXPECT_TRUE(std::ranges::includes(keys, committed)) << "attempt " << i << " lost rows";
        // After removing this attempt's own key, the rest must equal the committed rows exactly:
        // only the killed push could add a row.
        if (keys.erase(key) == 1) ++landed;
        EXPECT_EQ(keys, committed) << "attempt " << i;
        // The new baseline includes the crash key if it landed.
        committed = keys_in(text, "archive");
        // The killed writer may have left its lock file; time would break it, the test does.
        std::filesystem::remove(brain / "canonical.lock");
    }
    // Only recorded, not asserted: any number of landed pushes from 0 to 50 is valid.
    RecordProperty("pushes_that_landed", landed);
    // A push after all the kills still works, and it merges exactly its one row.
    EXPECT_EQ(call("brainPush", {{"stores", {{"archive", {{{"id", "after"}}}}}}})["merged"]["archive"], 1);
    // The next push removed the temporary files the killed writers left.
    EXPECT_THAT(files(), testing::ElementsAre("canonical.json"));
}

TEST_F(BrainFixture, ALockWhoseHolderIsGoneIsBrokenAtOnce) {
    // Nobody holds the advisory lock of either: the next push needs no two seconds of attempts.
    const std::vector<std::pair<std::string, std::function<void()>>> leftovers = {
        {"a lock file naming a process that is gone",
         [&] {
             std::filesystem::create_directories(brain);
             test_support::write_text(brain / "canonical.lock", "999999");
         }},
        {"the lock of a push killed right after its reply, while it indexed",
         [&] {
             // Up to 50 helpers, each killed as soon as it has replied. The loop stops once a kill
             // leaves the lock file behind.
             for (int attempt = 0; attempt < 50 && !std::filesystem::exists(brain / "canonical.lock"); ++attempt) {
                 test_support::HelperProcess helper(brain_test::bridge_args, env());
                 helper.send_raw(push_request({{"tags", {{{"id", "t" + std::to_string(attempt)}}}}}));
                 ASSERT_TRUE(helper.read_frame());
                 ::kill(helper.pid(), SIGKILL);
                 (void)helper.wait();
             }
             // If no kill happened while the lock was held, this case checks nothing, so it fails
             // here.
             ASSERT_TRUE(std::filesystem::exists(brain / "canonical.lock")) << "no push was killed while it held the lock";
         }},
    };
    for (const auto& [label, leave] : leftovers) {
        // Each case starts from an empty brain folder.
        std::filesystem::remove_all(brain);
        leave();
        const auto start = Clock::now();
        EXPECT_EQ(call("brainPush", {{"stores", {{"events", {{{"id", "e"}}}}}}})["merged"]["events"], 1) << label;
        // A helper's start, not two seconds of attempts.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << label;
        // The push removes the leftover lock file along with its own.
        EXPECT_FALSE(std::filesystem::exists(brain / "canonical.lock")) << label;
    }
}

TEST_F(BrainFixture, ALiveSlowHolderIsWaitedForAndItsRowsAreKept) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        const shared::Json holder_row = {{"id", "holder"}};
        const brain_store::StoreRows holder_rows{"events", std::span(&holder_row, 1)};
        auto lock = brain_store::take_write_lock(brain);
        // Writes '1' only if the lock was both taken and is held.
        [[maybe_unused]] const auto n = ::write(ready[1], lock && lock->held() ? "1" : "0", 1);
        // Holds the lock for five seconds, longer than the two seconds of attempts, so the push
        // below must wait for a live holder.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const bool saved = brain_store::merge_and_save(brain, std::span(&holder_rows, 1)).result.has_value();
        lock->release();
        ::_exit(saved ? 0 : 1);
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, '1');

    // This call waits until the holder saves and releases, then merges its one row.
    EXPECT_EQ(call("brainPush", {{"stores", {{"events", {{{"id", "bridge"}}}}}}})["merged"]["events"], 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The holder's row saved under its lock survives the push that followed it.
    EXPECT_EQ(keys_in(store_text(), "events"), (std::set<std::string>{"bridge", "holder"}));
    EXPECT_THAT(files(), testing::ElementsAre("canonical.json"));
}

TEST(WriteLock, HoldsThePidReleasesOnDropAndNamesALiveHolderWhenPatienceRunsOut) {
    test_support::TempDir dir;
    // Three attempts 1 ms apart and 50 ms of waiting on a live holder, so the failing take below
    // returns quickly.
    const brain_store::LockPatience quick{
        .attempts = 3, .pause = std::chrono::milliseconds(1), .live_holder_wait = std::chrono::milliseconds(50)};
    {
        // The "made" folder does not exist yet; taking the lock creates it, since the lock file is
        // read from it next.
        auto lock = brain_store::take_write_lock(dir.path() / "made");
        ASSERT_TRUE(lock && lock->held());
        // The lock file holds the holder's pid in decimal.
        EXPECT_EQ(test_support::read_text(dir / "made/canonical.lock"), std::to_string(::getpid()));
        // The holder's advisory lock is per open file: a second taker in this process sees a
        // running holder, never breaks it, and after its patience reports it.
        const auto second = brain_store::take_write_lock(dir.path() / "made", quick);
        // The second taker gives up with an error and leaves the first holder's file in place.
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "canonical.lock held by running process " + std::to_string(::getpid()));
        EXPECT_TRUE(std::filesystem::exists(dir / "made/canonical.lock"));
    }
    // Leaving the scope drops the lock, and dropping it removes the lock file.
    EXPECT_FALSE(std::filesystem::exists(dir / "made/canonical.lock"));

    // A lock file nobody holds is broken at the first attempt.
    test_support::write_text(dir / "made/canonical.lock", "1");
    auto broken = brain_store::take_write_lock(dir.path() / "made", quick);
    ASSERT_TRUE(broken && broken->held());
    // The broken lock is taken over and rewritten with this process's pid.
    EXPECT_EQ(test_support::read_text(dir / "made/canonical.lock"), std::to_string(::getpid()));
}
