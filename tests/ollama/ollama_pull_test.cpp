// ollamaPull and ollamaJob through the real bridge: the detached download, the job file it
// fills, and how the job file reads.
#include "ollama_fixture.hpp"

#include <gmock/gmock.h>

using namespace ollama_test;
using test_support::read_text;
using test_support::write_text;
using testing::StartsWith;

namespace {

/// One bridge that stays up, for polling the job as the extension does.
class JobPoller {
public:
    // The bridge process starts here and lives as long as the poller, so every job() call reaches
    // the same process.
    explicit JobPoller(shared::ChildProcess::Options env) : bridge_(bridge_args, std::move(env)) {}

    // Sends one ollamaJob frame without args and reads one reply frame. A missing frame means the
    // bridge has ended, which is thrown. A reply whose ok is not true is recorded as a test
    // failure, but its result is still returned.
    Json job() {
        bridge_.send_frame(R"({"id":1,"method":"ollamaJob"})");
        const auto body = bridge_.read_frame();
        if (!body) throw std::runtime_error("the bridge did not answer ollamaJob");
        const auto reply = shared::parse_json(*body).value();
        EXPECT_EQ(reply["ok"], true) << *body;
        return reply["result"];
    }

    /// Polls until the job shows `status` and `message`; returns what it showed last.
    Json job_until(std::string_view status, std::string_view message) {
        Json last;
        // The outcome of eventually is not checked, so on a timeout the last state seen comes back
        // and the caller's comparison shows the mismatch.
        eventually([&] {
            last = job();
            return last["status"] == status && last["message"] == message;
        });
        return last;
    }

    // Used to recognise this bridge as the one child process expected to still be running.
    [[nodiscard]] pid_t pid() const { return bridge_.pid(); }

private:
    test_support::HelperProcess bridge_;
};

// Builds an expected ollamaJob result; pct is a double, as the bridge writes it.
Json job(std::string_view status, double pct, std::string_view message) {
    return Json{{"message", message}, {"pct", pct}, {"status", status}};
}

class OllamaPull : public OllamaBridgeTest {};

// The job file is read line by line, and the last line that parses decides the result. Any invalid
// UTF-8 makes the whole file read as idle. pct is completed/total*100, capped at 99 until success,
// so 1/8 gives 12.5, 200/200 gives 99 and -5/200 gives 0. A missing or textual count gives 0.
TEST_F(OllamaPull, JobFileReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        Json expected;
    };
    const std::string progress = R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a07","total":200,"completed":50})";
    // When no line parses, text mentioning curl, "refused" or "error" in any letter case reads as
    // an unreachable engine, and other text reads as starting. A line cut off mid-object or
    // trailing garbage is skipped in favour of the record before it, even when the garbage
    // contains "error".
    const std::vector<Case> cases{
        {"empty", "", job("idle", 0, "")},
        {"white space", " \n\t\r\n  ", job("idle", 0, "")},
        {"not UTF-8", std::string("{\"status\":\"success\"}\n\xff\n"), job("idle", 0, "")},
        {"status only",
         R"({"status":"pulling manifest"})"
         "\n",
         job("running", 0, "pulling manifest")},
        {"progress", progress + "\n", job("running", 25, "pulling 6a0746a1ec1a")},
        {"fraction", R"({"status":"s","completed":1,"total":8})", job("running", 12.5, "s")},
        {"complete but not yet success", R"({"status":"s","completed":200,"total":200})", job("running", 99, "s")},
        {"more than total", R"({"status":"s","completed":500,"total":200})", job("running", 99, "s")},
        {"negative", R"({"status":"s","completed":-5,"total":200})", job("running", 0, "s")},
        {"total zero", R"({"status":"s","completed":5,"total":0})", job("running", 0, "s")},
        {"no total", R"({"status":"s","completed":5})", job("running", 0, "s")},
        {"no completed", R"({"status":"s","total":5})", job("running", 0, "s")},
        {"numbers as text", R"({"status":"s","completed":"5","total":"10"})", job("running", 0, "s")},
        {"status not text", R"({"status":3,"completed":1,"total":2})", job("running", 50, "")},
        {"not an object", "42\n", job("running", 0, "")},
        {"success",
         progress + "\n"
                    R"({"status":"success"})"
                    "\n",
         job("done", 100, "Ready")},
        {"engine error",
         progress + "\n"
                    R"({"error":"pull model manifest: file does not exist"})"
                    "\n",
         job("error", 0, "pull model manifest: file does not exist")},
        {"error not text", R"({"error":{"code":1},"status":"s"})", job("running", 0, "s")},
        {"curl complaint", "curl: (7) Failed to connect to 127.0.0.1 port 11434\n", job("error", 0, "Couldn't reach the local AI engine.")},
        {"refused in capitals", "Connection REFUSED\n", job("error", 0, "Couldn't reach the local AI engine.")},
        {"error word", "Internal Server Error", job("error", 0, "Couldn't reach the local AI engine.")},
        {"other words", "hello there\n", job("running", 0, "Starting\u2026")},
        {"cut off mid-object",
         progress + "\n"
                    R"({"status":"pulling 6a07","completed":1)",
         job("running", 25, "pulling 6a0746a1ec1a")},
        {"garbage after a record", progress + "\nnot json at all: error\n\n", job("running", 25, "pulling 6a0746a1ec1a")},
        {"carriage returns", "{\"status\":\"a\"}\r\n{\"status\":\"b\",\"total\":4,\"completed\":1}\r\n", job("running", 25, "b")},
        {"padded lines", "  {\"status\":\"b\",\"total\":4,\"completed\":3}  \n\n", job("running", 75, "b")},
    };
    // A single poller across all cases shows the bridge rereads the file on every request instead
    // of keeping an earlier answer.
    JobPoller poller(bridge_env());
    EXPECT_EQ(poller.job(), job("idle", 0, "")) << "no job file at all";
    for (const auto& c : cases) {
        write_text(job_file(), c.text);
        EXPECT_EQ(poller.job(), c.expected) << c.name;
    }

    // A link planted at the job file's name is not followed.
    std::filesystem::remove(job_file());
    write_text(tmp / "elsewhere", R"({"status":"success"})");
    // The link's target holds a success record, so an idle answer proves the target was not read.
    std::filesystem::create_symlink(tmp / "elsewhere", job_file());
    EXPECT_EQ(poller.job(), job("idle", 0, ""));
}

// Whole percentages are still written as floating values (25.0). Result members come in sorted
// order, followed by ok, result and id in that order. The non-object args [1] are ignored by
// ollamaJob.
TEST_F(OllamaPull, JobStatusIsWrittenWithSortedMembersAndAFloatingPct) {
    write_text(job_file(), R"({"status":"s","completed":1,"total":4})");
    const auto run =
        test_support::run_helper(bridge_args, test_support::frame(R"({"id":3,"method":"ollamaJob","args":[1]})"), bridge_env());
    EXPECT_EQ(test_support::split_frames(run.out),
              std::vector<std::string>{R"({"ok":true,"result":{"message":"s","pct":25.0,"status":"running"},"id":3})"});
}

// Every refusal, whether about arguments or about the engine, leaves the job file untouched, runs
// no curl and leaves no child process behind. Names carrying quotes, redirections or $( ) are
// rejected as invalid names.
TEST_F(OllamaPull, RefusedPullsStartNothingAndLeaveTheJobFileAlone) {
    // curl is replaced by a recording script, so any download that did start would show up in
    // tools.calls.
    tools.add("curl", "exit 0");
    write_text(job_file(), "the previous pull's lines\n");
    const std::vector<std::pair<Json, std::string>> cases{
        {nullptr, "missing args.model"},
        {Json{{"model", 7}}, "missing args.model"},
        {Json{{"name", "llama3.2:3b"}}, "missing args.model"},
        {Json{{"model", "llama3\"}' >/tmp/x; echo '"}}, "invalid model name"},
        {Json{{"model", "llama3'"}}, "invalid model name"},
        {Json{{"model", "$(id)"}}, "invalid model name"},
        {Json{{"model", ""}}, "invalid model name"},
        {Json{{"model", std::string(101, 'a')}}, "invalid model name"},
    };
    // With the engine listening, each refusal below can only come from the arguments; resetting
    // the engine afterwards leaves reachability as the only reason.
    engine.emplace();
    for (const auto& [args, text] : cases) EXPECT_EQ(error("ollamaPull", args), "ollamaPull failed: " + text) << args.dump();
    engine.reset();
    EXPECT_EQ(error("ollamaPull", Json{{"model", "llama3.2:3b"}}), "ollamaPull failed: local AI engine isn't running");

    EXPECT_EQ(read_text(job_file()), "the previous pull's lines\n");
    EXPECT_TRUE(tools.calls("curl").empty());
    EXPECT_TRUE(test_support::child_processes().empty());
}

TEST_F(OllamaPull, FullPullMovesFromIdleThroughRunningToDone) {
    engine.emplace();
    // Each "#wait go-N" holds the stream until open_gate releases it, so the test can observe
    // every stage in turn.
    engine->pull_script(R"(#wait go-1
{"status":"pulling manifest"}
#wait go-2
{"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":200,"completed":50}
#wait go-3
{"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":200,"completed":150}
#wait go-4
{"status":"verifying sha256 digest"}
{"status":"writing manifest"}
{"status":"success"}
)");
    // The earlier success record makes the first poll answer done. Once a new pull starts, the
    // file is emptied, so the poll reads idle.
    write_text(job_file(), R"({"status":"success"})"
                           "\n");  // an earlier pull's outcome
    JobPoller poller(bridge_env());
    EXPECT_EQ(poller.job(), job("done", 100, "Ready"));

    // The bridge that starts the pull answers at once and ends; the download goes on.
    EXPECT_EQ(result("ollamaPull", Json{{"model", "llama3.2:3b"}}), (Json{{"started", true}}));
    // The download runs detached after the bridge has already answered, so its request is waited
    // for.
    ASSERT_TRUE(eventually([&] { return !engine->requests().empty(); }));
    const auto received = engine->requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/api/pull");
    EXPECT_EQ(received[0].body, R"({"name":"llama3.2:3b"})");
    EXPECT_EQ(poller.job(), job("idle", 0, "")) << "the engine has sent nothing yet";

    engine->open_gate("go-1");
    EXPECT_EQ(poller.job_until("running", "pulling manifest"), job("running", 0, "pulling manifest"));
    engine->open_gate("go-2");
    Json seen;
    // The message is identical at 25% (50/200) and 75% (150/200), so the wait keys on pct rather
    // than on job_until.
    ASSERT_TRUE(eventually([&] { return (seen = poller.job())["pct"] == 25.0; })) << seen.dump();
    EXPECT_EQ(seen, job("running", 25, "pulling 6a0746a1ec1a"));
    engine->open_gate("go-3");
    ASSERT_TRUE(eventually([&] { return (seen = poller.job())["pct"] == 75.0; })) << seen.dump();
    EXPECT_EQ(seen, job("running", 75, "pulling 6a0746a1ec1a"));
    engine->open_gate("go-4");
    EXPECT_EQ(poller.job_until("done", "Ready"), job("done", 100, "Ready"));
    // The file holds the engine's stream from its first line, so the earlier success record was
    // replaced, not appended to.
    EXPECT_THAT(read_text(job_file()), StartsWith(R"({"status":"pulling manifest"})"
                                                  "\n"));
}

TEST_F(OllamaPull, PullEndingInAnEngineErrorStaysAnError) {
    engine.emplace();
    engine->pull_script(R"({"status":"pulling manifest"}
{"error":"pull model manifest: file does not exist"}
)");
    EXPECT_EQ(result("ollamaPull", Json{{"model", "library/no-such-model:latest"}}), (Json{{"started", true}}));
    JobPoller poller(bridge_env());
    const auto failed = job("error", 0, "pull model manifest: file does not exist");
    EXPECT_EQ(poller.job_until("error", "pull model manifest: file does not exist"), failed);
    // A second read after the download has ended still reports the error.
    EXPECT_EQ(poller.job(), failed);
    // The pull body carries the model under "name", unlike generate and embed, which use "model".
    EXPECT_EQ(engine->requests().at(0).body, R"({"name":"library/no-such-model:latest"})");
}

TEST_F(OllamaPull, EngineGoneMidDownloadLeavesTheLastProgress) {
    engine.emplace();
    // "#wait never" keeps the connection open after the 25% record until the engine is reset.
    engine->pull_script(R"({"status":"pulling 6a07","total":200,"completed":50}
#wait never
)");
    EXPECT_EQ(result("ollamaPull", Json{{"model", "llama3.2:3b"}}), (Json{{"started", true}}));
    JobPoller poller(bridge_env());
    const auto progress = job("running", 25, "pulling 6a07");
    EXPECT_EQ(poller.job_until("running", "pulling 6a07"), progress);

    engine.reset();
    // The download, handed to this process when its starter ended, ends with the connection.
    ASSERT_TRUE(
        eventually([&] { return test_support::child_processes(test_support::Children::not_ended) == std::vector<pid_t>{poller.pid()}; }));
    // Nothing new is written when the connection drops, so the last progress record still stands.
    EXPECT_EQ(poller.job(), progress);
}

TEST_F(OllamaPull, DownloadArgumentsAndItsOwnComplaints) {
    engine.emplace();
    // A curl that cannot reach anything says so in the job file.
    tools.add("curl", "echo 'curl: (7) Failed to connect to 127.0.0.1 port 11434: Connection refused' >&2; exit 7");
    EXPECT_EQ(result("ollamaPull", Json{{"model", "qwen2.5:0.5b"}}), (Json{{"started", true}}));
    // The detached download may not have run yet when the bridge answers.
    ASSERT_TRUE(eventually([&] { return !tools.calls("curl").empty(); }));
    // The download curl streams without buffering (-sN) and posts the body with -d, unlike the
    // generate call's stdin body.
    EXPECT_EQ(tools.calls("curl"),
              (std::vector<std::vector<std::string>>{{"-sN", "http://127.0.0.1:11434/api/pull", "-d", R"({"name":"qwen2.5:0.5b"})"}}));
    JobPoller poller(bridge_env());
    EXPECT_EQ(poller.job_until("error", "Couldn't reach the local AI engine."), job("error", 0, "Couldn't reach the local AI engine."));
}

TEST_F(OllamaPull, DownloadThatCannotStartIsAnError) {
    engine.emplace();
    // A curl that cannot be found fails the pull before it answers, with the system's error text.
    EXPECT_EQ(error("ollamaPull", Json{{"model", "llama3.2:3b"}}, {empty_path()}), "ollamaPull failed: No such file or directory");
    EXPECT_TRUE(engine->requests().empty());
}

// The job file is opened before the download starts, and not through a link: the open fails, the
// link's target keeps its text and curl never runs.
TEST_F(OllamaPull, LinkPlantedAtTheJobFileIsRefused) {
    engine.emplace();
    tools.add("curl", "exit 0");
    write_text(tmp / "victim", "precious");
    std::filesystem::create_symlink(tmp / "victim", job_file());
    EXPECT_THAT(error("ollamaPull", Json{{"model", "llama3.2:3b"}}), StartsWith("ollamaPull failed: open job file: "));
    EXPECT_EQ(read_text(tmp / "victim"), "precious");
    EXPECT_TRUE(tools.calls("curl").empty());
}

}  // namespace
