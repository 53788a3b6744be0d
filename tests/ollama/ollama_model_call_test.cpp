// ollamaTags, ollamaGenerate and ollamaEmbed through the real bridge and the real curl,
// against the stand-in engine.
#include "ollama_fixture.hpp"

#include <gmock/gmock.h>

using namespace ollama_test;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const std::vector<std::string> model_methods{"ollamaGenerate", "ollamaEmbed"};

class OllamaModelCall : public OllamaBridgeTest {};

// Each malformed argument must be refused with its own message before the bridge contacts the
// engine. Because the engine is running, the empty request list at the end shows that nothing was
// sent, rather than that a connection failed.
TEST_F(OllamaModelCall, ArgumentErrorsComeFirstAndAskNothing) {
    engine.emplace();
    // 101 characters is one over the accepted length; EngineReceivesTheExactBodies shows a
    // 100-character name going through.
    const std::string long_name(101, 'a');
    // Arguments that are not an object, or whose model is absent or not a string, all read as a
    // missing model. Names with a space, a quote, a semicolon or a non-ASCII letter are rejected,
    // as are empty and overlong names. The prompt must be a string. {"model":"bad name"} has no
    // prompt yet reports the name, so the model is checked first.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"null", "missing args.model"},
        {R"("llama3.2:3b")", "missing args.model"},
        {R"({"prompt":"hi"})", "missing args.model"},
        {R"({"model":7,"prompt":"hi"})", "missing args.model"},
        {R"({"model":"","prompt":"hi"})", "invalid model name"},
        {R"({"model":"llama 3","prompt":"hi"})", "invalid model name"},
        {R"({"model":"llama\"3","prompt":"hi"})", "invalid model name"},
        {R"({"model":"llama;3","prompt":"hi"})", "invalid model name"},
        {R"({"model":"mod\u00e8le","prompt":"hi"})", "invalid model name"},
        {R"({"model":")" + long_name + R"(","prompt":"hi"})", "invalid model name"},
        {R"({"model":"bad name"})", "invalid model name"},
        {R"({"model":"llama3.2:3b"})", "missing args.prompt"},
        {R"({"model":"llama3.2:3b","prompt":null})", "missing args.prompt"},
        {R"({"model":"llama3.2:3b","prompt":["hi"]})", "missing args.prompt"},
    };
    // Both methods go through the same validation, so every case runs against each of them.
    for (const auto& method : model_methods) {
        for (const auto& [args, text] : cases) {
            // The third argument of EXPECT_EQ's message (<< args) identifies the failing case,
            // since the messages repeat across cases.
            EXPECT_EQ(error(method, shared::parse_json(args).value()), method + " failed: " + text) << args;
        }
    }
    EXPECT_TRUE(engine->requests().empty());
}

// No engine is started here, so nothing listens. Generate and embed fail with a readable message,
// while tags answers an empty list instead of an error.
TEST_F(OllamaModelCall, UnreachableEngine) {
    const Json args{{"model", "llama3.2:3b"}, {"prompt", "hi"}};
    EXPECT_EQ(error("ollamaGenerate", args), "ollamaGenerate failed: local AI engine isn't running");
    EXPECT_EQ(error("ollamaEmbed", args), "ollamaEmbed failed: local AI engine isn't running");
    EXPECT_EQ(result("ollamaTags"), (Json{{"models", Json::array()}}));
}

// The bridge rebuilds each body from the arguments rather than forwarding them. The model comes
// first, then the prompt, and unknown members such as "extra" are dropped. Only generate adds
// "stream":false.
TEST_F(OllamaModelCall, EngineReceivesTheExactBodies) {
    engine.emplace();
    const std::string long_name(100, 'm');
    struct Case {
        std::string method, args, path, body;
    };
    // JSON escapes are decoded and rewritten: é and the surrogate pair become raw UTF-8, U+0001
    // stays escaped, and 0x7f passes as a raw byte. An empty prompt and a 100-character name are
    // both accepted.
    const std::vector<Case> cases{
        {"ollamaGenerate", R"({"model":"llama3.2:3b","prompt":""})", "/api/generate",
         R"({"model":"llama3.2:3b","prompt":"","stream":false})"},
        {"ollamaGenerate",
         R"({"prompt":"Say \"hi\"\n\tback/ \u00e9 \ud83d\ude00 \u0001)"
         "\x7f"
         R"(","model":"a-b_c.d/e:f","extra":1})",
         "/api/generate",
         R"({"model":"a-b_c.d/e:f","prompt":"Say \"hi\"\n\tback/ é 😀 \u0001)"
         "\x7f"
         R"(","stream":false})"},
        {"ollamaGenerate", R"({"model":")" + long_name + R"(","prompt":"x"})", "/api/generate",
         R"({"model":")" + long_name + R"(","prompt":"x","stream":false})"},
        {"ollamaEmbed", R"({"model":"library/nomic-embed-text","prompt":"a \\ b"})", "/api/embeddings",
         R"({"model":"library/nomic-embed-text","prompt":"a \\ b"})"},
    };
    for (const auto& c : cases) {
        // The request is framed from raw text rather than built as Json, so the args reach the
        // bridge with their escapes exactly as written in the case.
        const auto reply = envelope_raw(R"({"id":7,"method":")" + c.method + R"(","args":)" + c.args + "}");
        EXPECT_EQ(reply["ok"], true) << reply.dump();
    }
    const auto received = engine->requests();
    // Fatal check first: one recorded request per call, in call order, so indexing received by the
    // case index stays in range.
    ASSERT_EQ(received.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(received[i].method, "POST");
        EXPECT_EQ(received[i].path, cases[i].path);
        EXPECT_EQ(received[i].content_type, "application/json");
        EXPECT_EQ(received[i].body, cases[i].body);
    }
}

// The answer's "response" member is trimmed of white space, including U+3000, U+00A0 and U+2029. A
// missing or non-string response gives an empty text, and so does a reply that is not an object.
// An "error" member that is not a string does not count as a failure.
TEST_F(OllamaModelCall, GenerateAnswersTheTrimmedResponse) {
    engine.emplace();
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"model":"m","response":"  Paris is the capital.\n","done":true})", "Paris is the capital."},
        {R"({"response":"\u3000\u00a0wide spaces\u2029"})", "wide spaces"},
        {R"({"done":true})", ""},
        {R"({"response":42})", ""},
        {R"({"error":5,"response":"an error that is no text is no error"})", "an error that is no text is no error"},
        {R"(["response"])", ""},
    };
    for (const auto& [answer, text] : cases) {
        // Each reply call replaces the answer the engine gives on the generate route, so every
        // iteration sees only its own case.
        engine->reply("generate", answer);
        EXPECT_EQ(result("ollamaGenerate", Json{{"model", "m"}, {"prompt", "p"}}), (Json{{"text", text}})) << answer;
    }
}

// The "embedding" member is handed back unchanged whatever its JSON type, null and objects
// included. A reply carrying only "embeddings" yields an empty array.
TEST_F(OllamaModelCall, EmbedAnswersTheEmbeddingAsGiven) {
    engine.emplace();
    const std::vector<std::pair<std::string, Json>> cases{
        {R"({"embedding":[0.5,-1,2e-3]})", Json::parse("[0.5,-1,2e-3]")},
        {R"({"embedding":null})", nullptr},
        {R"({"embedding":{"odd":true}})", Json{{"odd", true}}},
        {R"({"embeddings":[[1]]})", Json::array()},
    };
    for (const auto& [answer, embedding] : cases) {
        engine->reply("embeddings", answer);
        EXPECT_EQ(result("ollamaEmbed", Json{{"model", "nomic-embed-text"}, {"prompt", "p"}}), (Json{{"embedding", embedding}})) << answer;
    }
}

// A string "error" member becomes the message whatever the HTTP status, even when it is empty.
// "!close" drops the connection unanswered. A non-JSON body is reported as an unexpected response,
// and only its prefix is pinned.
TEST_F(OllamaModelCall, EngineAndTransportFailures) {
    engine.emplace();
    struct Case {
        std::string answer;
        int status;
        std::string expected;  // the error text after "<method> failed: "
    };
    const std::vector<Case> cases{
        {R"({"error":"model \"llama9\" not found, try pulling it first"})", 404, R"(model "llama9" not found, try pulling it first)"},
        {R"({"error":""})", 500, ""},
        {"!close", 200, "curl request failed"},  // nothing answered: curl ends with a failure status
    };
    const Json args{{"model", "llama9"}, {"prompt", "p"}};
    for (const auto& method : model_methods) {
        for (const auto& c : cases) {
            // The methods map to the engine routes generate and embeddings.
            engine->reply(method == "ollamaGenerate" ? "generate" : "embeddings", c.answer, c.status);
            EXPECT_EQ(error(method, args), method + " failed: " + c.expected) << c.answer;
        }
        engine->reply(method == "ollamaGenerate" ? "generate" : "embeddings", "<html>busy</html>", 503);
        EXPECT_THAT(error(method, args), StartsWith(method + " failed: unexpected response: "));
    }
}

// With the search path from empty_path(), curl cannot be found. The bridge then reports the
// system's "No such file or directory" text, while tags still answers an empty list.
TEST_F(OllamaModelCall, CurlThatCannotStartOrStopsReading) {
    engine.emplace();
    const Json args{{"model", "llama3.2:3b"}, {"prompt", "p"}};
    for (const auto& method : model_methods) {
        EXPECT_EQ(error(method, args, {empty_path()}), method + " failed: No such file or directory");
    }
    EXPECT_EQ(result("ollamaTags", nullptr, {empty_path()}), (Json{{"models", Json::array()}}));

    // A curl that ends without reading its input: a body larger than a pipe holds cannot be
    // written, and that is the error.
    tools.add("curl", "exit 0");
    // 1 << 20 is 1,048,576 bytes of prompt.
    const Json big{{"model", "llama3.2:3b"}, {"prompt", std::string(1 << 20, 'x')}};
    EXPECT_EQ(error("ollamaGenerate", big), "ollamaGenerate failed: Broken pipe");
    const auto calls = tools.calls("curl");
    ASSERT_EQ(calls.size(), 1u);
    // The body goes to curl on standard input ("--data-binary @-"), which is why a curl that exits
    // unread leaves the write failing. The connect limit is 5 seconds and the overall limit 900
    // seconds.
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-s", "--connect-timeout", "5", "--max-time", "900", "-X", "POST",
                                                  "http://127.0.0.1:11434/api/generate", "-H", "Content-Type: application/json",
                                                  "--data-binary", "@-"}));
    // curl was replaced by a script, so the engine itself never hears of the call.
    EXPECT_TRUE(engine->requests().empty());
}

// The name comes from "name", or from "model" when "name" is not a string. Entries with neither,
// and entries that are not objects, are dropped. sizeBytes keeps only non-negative integers, up to
// the top of the unsigned 64-bit range. Fractional (1.5e9), negative (-4), textual ("12") or
// missing sizes become 0. Other members such as digest are dropped.
TEST_F(OllamaModelCall, TagsMapsModelsToNameAndSize) {
    engine.emplace();
    engine->reply("tags", R"({"models":[
        {"name":"llama3.2:3b","model":"llama3.2:3b","size":2019393189,"digest":"a80c4f17acd5"},
        {"model":"only-model:latest","size":5},
        {"size":7},
        {"name":"fractional","size":1.5e9},
        {"name":"negative","size":-4},
        {"name":7,"model":"fallback","size":"12"},
        "not an object",
        {"name":"huge","size":18446744073709551615},
        {"name":"no-size"}]})");
    EXPECT_EQ(result("ollamaTags"), Json::parse(R"({"models":[
        {"name":"llama3.2:3b","sizeBytes":2019393189},
        {"name":"only-model:latest","sizeBytes":5},
        {"name":"fractional","sizeBytes":0},
        {"name":"negative","sizeBytes":0},
        {"name":"fallback","sizeBytes":0},
        {"name":"huge","sizeBytes":18446744073709551615},
        {"name":"no-size","sizeBytes":0}]})"));
    const auto received = engine->requests();
    ASSERT_EQ(received.size(), 1u);
    // Tags is a bodiless GET, unlike the POSTs of generate and embed.
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].path, "/api/tags");
    EXPECT_EQ(received[0].body, "");
}

// Whatever the failure, tags never reports an error. Non-JSON text, an object where the list
// belongs, an empty object, a top-level array and a dropped connection all give an empty list.
TEST_F(OllamaModelCall, TagsWithoutAReadableListAreEmpty) {
    engine.emplace();
    for (const std::string answer : {"404 page not found", R"({"models":{"a":1}})", "{}", "[]", "!close"}) {
        engine->reply("tags", answer);
        EXPECT_EQ(result("ollamaTags"), (Json{{"models", Json::array()}})) << answer;
    }
}

}  // namespace

// Invalid UTF-8 bytes from the engine are replaced with U+FFFD before the JSON is parsed, so the
// reply is still read instead of failing.
TEST_F(OllamaModelCall, EngineTextIsDecodedLossilyBeforeItIsRead) {
    engine.emplace();
    // A Latin-1 "é" where UTF-8 belongs: the answer is still the engine's answer, with U+FFFD.
    engine->reply("generate", "{\"response\":\"caf\xE9 au lait\"}");
    EXPECT_EQ(result("ollamaGenerate", Json{{"model", "m"}, {"prompt", "p"}}), (Json{{"text", "caf\uFFFD au lait"}}));
    // The same replacement applies to model names listed by tags.
    engine->reply("tags", "{\"models\":[{\"name\":\"m\xE9\",\"size\":3}]}");
    EXPECT_EQ(result("ollamaTags"), (Json{{"models", Json::array({Json{{"name", "m\uFFFD"}, {"sizeBytes", 3}}})}}));
}
