// Whatever listens on the engine's port may answer without end (any user of the computer can
// listen there while Ollama is not running). Through the real bridge: every engine reply is cut
// at its cap with a clear error, a pull's job file stays small however much the stream holds,
// and ollamaJob reads only the end of an oversized job file.
#include "ollama_fixture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

using namespace ollama_test;
using test_support::write_text;

namespace {

/// Nothing the helper does with the engine may need anywhere near this much memory; a helper
/// that keeps a hostile reply whole fails under it instead of filling the machine. A sanitized
/// helper reserves terabytes of address space for its shadow memory at start, so there the
/// caps are checked by the replies alone.
std::vector<std::string> limited_memory() {
    if (ORVANE_SANITIZED_BUILD) return {};
    return {"prlimit", fmt::format("--as={}", std::size_t{1} << 30), "--"};
}

constexpr std::size_t mib = std::size_t{1} << 20;

Json job(std::string_view status, double pct, std::string_view message) {
    return Json{{"message", message}, {"pct", pct}, {"status", status}};
}

class OllamaHostileEngine : public OllamaBridgeTest {
protected:
    /// The replies to `requests` from one bridge whose memory is limited.
    std::vector<Json> replies_under_limit(const std::vector<Json>& requests) {
        const auto exchange = test_support::exchange_with_bridge(requests, bridge_env(), limited_memory());
        EXPECT_EQ(exchange.replies.size(), requests.size()) << exchange.err;
        return exchange.replies;
    }

    [[nodiscard]] std::uintmax_t job_file_size() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(job_file(), ec);
        return ec ? 0 : size;
    }
};

TEST_F(OllamaHostileEngine, EndlessOrHugeRepliesAreCutAtTheirCapWithAClearError) {
    engine.emplace();
    const Json args{{"model", "llama3.2:3b"}, {"prompt", "hi"}};
    struct Case {
        std::string endpoint, method, error;
    };
    const std::vector<Case> cases{
        {"tags", "ollamaTags", "ollamaTags failed: engine reply larger than 8 MiB"},
        {"generate", "ollamaGenerate", "ollamaGenerate failed: engine reply larger than 32 MiB"},
        {"embeddings", "ollamaEmbed", "ollamaEmbed failed: engine reply larger than 8 MiB"},
    };
    for (const std::string form : {"!endless", "!huge"}) {
        for (const auto& c : cases) {
            engine->reply(c.endpoint, form);
            // The bridge goes on to the next request after the cut.
            const auto replies =
                replies_under_limit({Json{{"id", 1}, {"method", c.method}, {"args", args}}, Json{{"id", 2}, {"method", "ping"}}});
            if (replies.size() != 2) continue;
            EXPECT_EQ(replies[0].value("error", std::string()), c.error) << form << " " << replies[0].dump().substr(0, 300);
            EXPECT_EQ(replies[1].value("ok", false), true) << form << " " << c.method;
        }
    }
}

TEST_F(OllamaHostileEngine, LargeRealRepliesStillPass) {
    engine.emplace();
    // The widest embeddings (16,384 numbers), and a list of 2,000 models.
    Json embedding = Json::array();
    for (int i = 0; i < 16384; ++i) embedding.push_back(-0.012345678901234567 * (i % 97));
    engine->reply("embeddings", Json{{"embedding", embedding}}.dump());
    Json models = Json::array();
    for (int i = 0; i < 2000; ++i) {
        models.push_back(Json{{"name", fmt::format("model-{}:latest", i)},
                              {"size", 4'661'224'676},
                              {"digest", std::string(64, 'a')},
                              {"details", {{"family", "llama"}, {"parameter_size", "8.0B"}, {"quantization_level", "Q4_0"}}}});
    }
    engine->reply("tags", Json{{"models", models}}.dump());

    const auto replies = replies_under_limit({Json{{"id", 1}, {"method", "ollamaEmbed"}, {"args", {{"model", "m"}, {"prompt", "p"}}}},
                                              Json{{"id", 2}, {"method", "ollamaTags"}}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["result"]["embedding"].size(), 16384u) << replies[0].dump().substr(0, 300);
    EXPECT_EQ(replies[1]["result"]["models"].size(), 2000u) << replies[1].dump().substr(0, 300);
}

TEST_F(OllamaHostileEngine, AFloodOfProgressLinesKeepsTheJobFileSmall) {
    engine.emplace();
    engine->pull_script(R"({"status":"pulling manifest"}
#repeat stop {"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":200,"completed":50}
{"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":200,"completed":150}
#wait end
{"status":"success"}
)");
    EXPECT_EQ(result("ollamaPull", Json{{"model", "llama3.2:3b"}}), (Json{{"started", true}}));

    // 24 MiB of progress lines through the pull, the job file looked at all along.
    std::uintmax_t largest = 0;
    ASSERT_TRUE(eventually([&] {
        largest = std::max(largest, job_file_size());
        return engine->pull_bytes_sent() >= 24 * mib;
    })) << "the engine sent only "
        << engine->pull_bytes_sent();
    EXPECT_LE(largest, mib);
    EXPECT_EQ(result("ollamaJob"), job("running", 25, "pulling 6a0746a1ec1a"));

    engine->open_gate("stop");
    Json seen;
    ASSERT_TRUE(eventually([&] { return (seen = result("ollamaJob"))["pct"] == 75.0; })) << seen.dump();
    engine->open_gate("end");
    ASSERT_TRUE(eventually([&] { return (seen = result("ollamaJob"))["status"] == "done"; })) << seen.dump();
    EXPECT_LE(job_file_size(), mib);
}

TEST_F(OllamaHostileEngine, AProgressLineWithoutEndEndsThePullAsAnError) {
    engine.emplace();
    engine->pull_script("{\"status\":\"pulling manifest\"}\n#endless-line\n");
    EXPECT_EQ(result("ollamaPull", Json{{"model", "llama3.2:3b"}}), (Json{{"started", true}}));

    const auto failed = job("error", 0, "the engine sent a progress line longer than 64 KiB");
    Json seen;
    ASSERT_TRUE(eventually([&] { return (seen = result("ollamaJob")) == failed; })) << seen.dump() << " " << job_file_size();
    EXPECT_LE(job_file_size(), mib);
    // The download ends with its writer, long before the engine would stop sending: of what
    // this test started, only the stand-in engine is left running.
    EXPECT_TRUE(eventually([] { return test_support::child_processes(test_support::Children::not_ended).size() == 1; }));
    EXPECT_LT(engine->pull_bytes_sent(), 32 * mib);
    EXPECT_EQ(result("ollamaJob"), failed);
}

TEST_F(OllamaHostileEngine, OllamaJobReadsOnlyTheEndOfAnOversizedJobFile) {
    // Job files of 2 GiB (written by anything earlier; their start is a hole) with what they end in.
    const std::string run_of_digits = "\nabc" + std::string(300 * 1024, '1');
    const struct {
        const char* name;
        std::string end;
        Json expected;
    } cases[] = {
        {"a progress line", "\n{\"status\":\"pulling 6a07\",\"total\":4,\"completed\":3}\n", job("running", 75, "pulling 6a07")},
        // The line the read begins in is a piece of a line: "111…1" alone would be a record.
        {"a line begun before the end that is read", run_of_digits + "\nnot a record\n", job("running", 0, "Starting\u2026")},
    };
    for (const auto& c : cases) {
        {
            const shared::UniqueFd fd(::open(job_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_TRUE(fd.valid());
            const off_t start = (off_t{2} << 30) - static_cast<off_t>(c.end.size());
            ASSERT_EQ(::pwrite(fd.get(), c.end.data(), c.end.size(), start), static_cast<ssize_t>(c.end.size()));
        }
        const auto replies = replies_under_limit({Json{{"id", 1}, {"method", "ollamaJob"}}});
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["result"], c.expected) << c.name << ": " << replies[0].dump();
    }
}

}  // namespace
