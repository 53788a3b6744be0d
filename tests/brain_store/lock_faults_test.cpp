// The write lock when it is not what it should be: a link, a folder, or a volume where flock
// fails. A push either holds the lock or fails with a clear error; it never loses a row
// another push was told was stored, and it never spins.
#include "brain_fixture.hpp"

#include "brain_store/brain_store.hpp"
#include "brain_store/write_lock.hpp"

#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

using brain_test::BrainFixture;
using shared::Json;
using testing::ElementsAre;

namespace {

using Clock = std::chrono::steady_clock;

// Collects the id of each row in the events store of a store file's text. An empty text gives an
// empty set without being parsed, so a missing store file counts as no rows.
std::set<std::string> event_keys(const std::string& store_file) {
    std::set<std::string> keys;
    if (store_file.empty()) return keys;
    const Json document = shared::parse_json(store_file).value();
    for (const auto& [key, row] : document["stores"]["events"].items()) keys.insert(key);
    return keys;
}

// What a batch of concurrent pushes answered. Each reply lands in exactly one field, so the
// acknowledged ids plus the errors account for every push sent.
struct Outcome {
    std::set<std::string> acknowledged;  ///< rows whose push answered ok
    std::vector<std::string> errors;
};

/// `processes` helpers at once, each sending `pushes` pushes of one row before reading any reply.
Outcome push_concurrently(int processes, int pushes, const shared::ChildProcess::Options& options) {
    std::vector<std::unique_ptr<test_support::HelperProcess>> helpers;
    // Every helper is started before any of them is fed, so their pushes overlap instead of
    // running one after another.
    for (int p = 0; p < processes; ++p) helpers.push_back(std::make_unique<test_support::HelperProcess>(brain_test::bridge_args, options));
    std::vector<std::thread> feeders;
    for (int p = 0; p < processes; ++p) {
        // One feeder thread per helper builds its whole batch and writes it at once, so all
        // helpers get their requests at about the same time and contend for the lock.
        feeders.emplace_back([&, p] {
            std::string input;
            for (int r = 0; r < pushes; ++r) {
                const Json request = {
                    {"id", r}, {"method", "brainPush"}, {"args", {{"stores", {{"events", {{{"id", fmt::format("p{}-r{}", p, r)}}}}}}}}};
                // Request ids run 0..pushes-1 within a helper. The row id "p{p}-r{r}" can
                // therefore be rebuilt from the helper index and the reply's id.
                input += test_support::frame(request.dump());
            }
            helpers[p]->send_raw(input);
            // Closing stdin after the batch gives the helper the end of its input, which lets the
            // later wait() return.
            helpers[p]->close_stdin();
        });
    }
    // Replies are read only after every batch is fully sent.
    for (auto& feeder : feeders) feeder.join();
    Outcome outcome;
    for (int p = 0; p < processes; ++p) {
        for (int r = 0; r < pushes; ++r) {
            // A helper that never answers within 120 s adds one "no reply" error and the loop
            // moves on, so one stalled helper still yields a full count.
            const auto reply = helpers[p]->read_frame(std::chrono::seconds(120));
            if (!reply) {
                outcome.errors.push_back("no reply");
                continue;
            }
            const Json value = shared::parse_json(*reply).value();
            if (value["ok"] == true) {
                // For example, an ok reply with id 7 from helper 2 acknowledges "p2-r7".
                outcome.acknowledged.insert(fmt::format("p{}-r{}", p, value["id"].get<int>()));
            } else {
                outcome.errors.push_back(value["error"].get<std::string>());
            }
        }
        (void)helpers[p]->wait();
    }
    return outcome;
}

}  // namespace

TEST_F(BrainFixture, ALockThatIsALinkIsStaleAndNeverFollowed) {
    // The link's real target has known text; the last check shows a push never writes through the
    // link.
    const auto outside = temp / "outside.txt";
    test_support::write_text(outside, "not a lock");
    // A dangling link (the name it points at must never be created) and a link to a real file.
    for (const auto& target : {temp / "nowhere" / "missing", outside}) {
        SCOPED_TRACE(target.string());
        // The folder is made before the link so the link can sit in it; it is removed at the end
        // of each pass, so the second target starts from an empty folder.
        std::filesystem::create_directories(brain);
        std::filesystem::create_symlink(target, brain / "canonical.lock");
        test_support::HelperProcess helper(brain_test::bridge_args, env());
        const auto start = Clock::now();
        helper.send_frame(R"({"id":1,"method":"brainPush","args":{"stores":{"events":[{"id":"e"}]}}})");
        const auto reply = helper.read_frame(std::chrono::seconds(15));
        ASSERT_TRUE(reply) << "no answer: the push hangs";
        EXPECT_EQ(shared::parse_json(*reply).value()["ok"], true) << *reply;
        // An ok that comes sooner would mean the link was taken as a free lock. 1900 ms allows a
        // little under the two seconds named in the message.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900)) << "a lock is only stale after two seconds";
        // What the push leaves once it is done (it indexes the file after its reply).
        helper.close_stdin();
        EXPECT_EQ(helper.wait(), 0);
        // Only the store file is left, so the link was not kept as a lock and no temporary file
        // stayed.
        EXPECT_THAT(files(), ElementsAre("canonical.json"));
        // The dangling link's target folder must not exist either; only the link was touched.
        EXPECT_FALSE(std::filesystem::exists(temp / "nowhere"));
        EXPECT_EQ(test_support::read_text(outside), "not a lock");
        std::filesystem::remove_all(brain);
    }
}

TEST_F(BrainFixture, ALockThatIsAFolderFailsEveryPushAndLosesNothing) {
    // One stored row "a", kept as exact text, so a failed push that rewrote the file in any way
    // would show.
    const std::string kept = R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{"a":{"id":"a"}}}})";
    write_store(kept);
    // Writing a file inside makes canonical.lock a non-empty folder. The final check shows its
    // content is left as it was.
    test_support::write_text(brain / "canonical.lock" / "inside.txt", "x");
    // 8 helpers × 3 pushes = 24 replies, each expected to be an error.
    const Outcome outcome = push_concurrently(8, 3, env());
    EXPECT_THAT(outcome.acknowledged, testing::IsEmpty());
    // ASSERT, so that the loop below checks all 24 messages.
    ASSERT_EQ(outcome.errors.size(), 24u);
    for (const auto& error : outcome.errors) {
        // Every push gets the same message whatever its timing: a folder is never waited out as
        // stale or broken.
        EXPECT_EQ(error,
                  "brainPush failed: cannot take the write lock: " + (brain / "canonical.lock").string() + " is a folder; remove it");
    }
    EXPECT_EQ(store_text(), kept);
    EXPECT_EQ(test_support::read_text(brain / "canonical.lock" / "inside.txt"), "x");

    // Once the folder is gone, the next push works. The count of 2 is the kept "a" plus the new
    // "b".
    std::filesystem::remove_all(brain / "canonical.lock");
    EXPECT_EQ(call("brainPush", {{"stores", {{"events", {{{"id", "b"}}}}}}})["counts"]["events"], 2);
}

class NoAdvisoryLocks : public BrainFixture {
protected:
    /// The helper runs where every flock fails with ENOLCK, as on some network volumes.
    [[nodiscard]] shared::ChildProcess::Options enolck_env() const {
        // Only the helper's environment gets the preload. The test process, and any child it
        // forks, keeps working flock.
        auto options = env();
        options.env_overrides.push_back(std::string("LD_PRELOAD=") + ORVANE_PRELOAD_FLOCK_ENOLCK);
        return options;
    }
};

TEST_F(NoAdvisoryLocks, ConcurrentWritersLoseNoAcknowledgedRow) {
    // 8 helpers × 10 pushes = 80 distinct row ids, all expected to be acknowledged.
    const Outcome outcome = push_concurrently(8, 10, enolck_env());
    EXPECT_THAT(outcome.errors, testing::IsEmpty());
    EXPECT_EQ(outcome.acknowledged.size(), 80u);
    // Both sets are sorted, so includes checks that every acknowledged id is in the store. Extra
    // rows would not fail this check; missing ones would.
    EXPECT_TRUE(std::ranges::includes(event_keys(store_text()), outcome.acknowledged)) << "acknowledged rows were lost";
    // No lock file or temporary file is left once all helpers are done.
    EXPECT_THAT(files(), ElementsAre("canonical.json"));
}

TEST_F(NoAdvisoryLocks, ALiveHolderIsNeverBrokenAndADeadOneIs) {
    // A holder that keeps the lock for longer than the two seconds of attempts.
    const auto released = temp / "released";
    int ready[2];
    // The pipe lets the parent start the push only after the child reports that it holds the lock.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        const shared::Json holder_row = {{"id", "holder"}};
        const brain_store::StoreRows holder_rows{"events", std::span(&holder_row, 1)};
        // The forked child has no preload, so it takes the lock with working flock. The helper's
        // flock fails, so an advisory lock cannot show the helper that this holder is alive.
        auto lock = brain_store::take_write_lock(brain);
        // One byte: '1' if the lock was taken, '0' if not; the parent asserts on it.
        [[maybe_unused]] const auto n = ::write(ready[1], lock ? "1" : "0", 1);
        std::this_thread::sleep_for(std::chrono::seconds(4));
        // Checks that the lock file still names this process after the sleep. If it named another,
        // the helper would have broken the lock and written its own pid.
        const bool still_ours = test_support::read_text(brain / "canonical.lock") == std::to_string(::getpid());
        // The holder saves its row while still holding the lock, as a push would.
        const bool saved = brain_store::merge_and_save(brain, std::span(&holder_rows, 1)).result.has_value();
        // The marker is written before release(), so it already exists when a waiting push can go
        // ahead.
        test_support::write_text(released, "");
        lock->release();
        ::_exit(still_ours && saved ? 0 : 1);
    }
    ::close(ready[1]);
    char held = 0;
    // Blocks until the child has written its byte, so the helper below starts while the lock is
    // held.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, '1');

    test_support::HelperProcess helper(brain_test::bridge_args, enolck_env());
    helper.send_frame(R"({"id":1,"method":"brainPush","args":{"stores":{"events":[{"id":"bridge"}]}}})");
    // 30 s covers the holder's four-second sleep plus its save.
    const auto reply = helper.read_frame(std::chrono::seconds(30));
    // Checked before the reply's ok: the order of the marker and the reply is what matters here.
    EXPECT_TRUE(std::filesystem::exists(released)) << "the push went ahead while the holder was still writing";
    ASSERT_TRUE(reply);
    EXPECT_EQ(shared::parse_json(*reply).value()["ok"], true) << *reply;
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    // The child's exit code combines still_ours and saved, so 0 means both held.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder's lock was broken or its save failed";
    // Both rows are kept: neither writer's save overwrote the other's.
    EXPECT_EQ(event_keys(store_text()), (std::set<std::string>{"bridge", "holder"}));

    // A lock file left by a process that no longer exists is broken after the two seconds.
    const pid_t gone = ::fork();
    // The child exits at once and is reaped, so its pid no longer names a running process.
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    test_support::write_text(brain / "canonical.lock", std::to_string(gone));
    // The push runs with flock failing and a dead pid in the lock file. It must break that lock
    // and merge its one row.
    EXPECT_EQ(call_wrapped({"env", std::string("LD_PRELOAD=") + ORVANE_PRELOAD_FLOCK_ENOLCK}, "brainPush",
                           {{"stores", {{"events", {{{"id", "after"}}}}}}})
                  .value_or(Json())["merged"]["events"],
              1);
    // The broken lock file is gone afterwards.
    EXPECT_THAT(files(), ElementsAre("canonical.json"));
}
