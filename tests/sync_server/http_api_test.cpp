// The loopback API through a real HTTP client against the real server on a free port:
// routes, answers, refusals, the choice of the next probe, and what reaches responses.json.
#include "live_server.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "shared/process.hpp"
#include "sync_server/probe_bank.hpp"
#include "shared/version.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

using shared::Json;
using sync_test::LiveServer;
using test_support::http_call;
using test_support::http_get;
using test_support::http_post_json;
using test_support::HttpCall;
using test_support::read_text;
using test_support::TempDir;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

Json json_of(const std::string& body) {
    auto parsed = shared::parse_json(body);
    if (!parsed) ADD_FAILURE() << parsed.error() << " in " << body;
    return parsed.value_or(Json());
}

/// A batch answering the given probe ids.
std::string batch_of(const std::vector<std::string>& ids) {
    Json records = Json::array();
    for (const auto& id : ids) records.push_back({{"probe_id", id}});
    return Json{{"responses", records}}.dump();
}

std::vector<std::string> bank_ids() {
    std::vector<std::string> ids;
    const auto bank = sync_server::read_probe_bank(sync_server::embedded_probe_bank_text());
    for (const auto& p : bank.value()) ids.push_back(p.id);
    return ids;
}

std::size_t response_count(std::uint16_t port) { return json_of(http_get(port, "/api/status").body)["responseCount"].get<std::size_t>(); }

/// The stored records as written in responses.json.
Json stored_file(const TempDir& dir) { return json_of(read_text(dir / "responses.json")); }

}  // namespace

TEST(SyncApi, StatusRightAfterStartWithNoFile) {
    TempDir dir;
    LiveServer server(dir.path());
    const auto reply = http_get(server.port(), "/api/status");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    const auto status = json_of(reply.body);
    EXPECT_EQ(shared::dump_compact(status).value(), reply.body) << "compact, members in ascending order";
    EXPECT_EQ(status["ok"], true);
    EXPECT_EQ(status["paired"], true);
    EXPECT_EQ(status["probeCount"], 120);
    EXPECT_EQ(status["responseCount"], 0);
    EXPECT_EQ(status["version"], shared::version_text);
    EXPECT_TRUE(std::regex_match(status["timestamp"].get<std::string>(), std::regex(sync_test::offset_time_pattern)));
    EXPECT_EQ(status.size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(dir / "responses.json")) << "starting writes nothing";
}

TEST(SyncApi, RoutesAndMethods) {
    TempDir dir;
    LiveServer server(dir.path());
    struct Case {
        std::string method;
        std::string target;
        unsigned status;
    };
    const std::vector<Case> cases{
        {"GET", "/", 404},           {"GET", "/api/status/", 404},   {"GET", "/api/unknown", 404},    {"POST", "/api/status", 405},
        {"GET", "/api/sync", 405},   {"DELETE", "/api/probes", 405}, {"PUT", "/api/probe/next", 405}, {"GET", "/api/status?x=1", 200},
        {"GET", "/api/probes", 200},
    };
    for (const auto& c : cases) {
        const auto reply = http_call(server.port(), HttpCall{.method = c.method, .target = c.target});
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        if (c.status != 200) {
            EXPECT_EQ(reply.body, "") << c.method << " " << c.target;
        }
    }
    const auto head = http_call(server.port(), HttpCall{.method = "HEAD", .target = "/api/status"});
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body, "");
    EXPECT_GT(std::stoul(head.header("content-length")), 100u);
}

TEST(SyncApi, ProbeListHasTheWholeBankInOrder) {
    TempDir dir;
    LiveServer server(dir.path());
    const auto reply = http_get(server.port(), "/api/probes");
    ASSERT_EQ(reply.status, 200u);
    const auto list = json_of(reply.body);
    EXPECT_EQ(shared::dump_compact(list).value(), reply.body);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list["probes"].size(), 120u);
    const auto ids = bank_ids();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(list["probes"][i]["id"], ids[i]);
        EXPECT_EQ(list["probes"][i].size(), 11u);
    }
    EXPECT_EQ(shared::dump_compact(list["probes"][1]).value(),
              R"({"category":"epistemology","dim_name":"Objective Reality Exists","direction":-1,"expected_loading":0.95,)"
              R"("frame_type":"standard","id":"pb_4_02","orientation":"inverted","pair_id":"p4_1",)"
              R"("pair_partner_id":"pb_4_01","primary_dim":4,"text":"Reality is a construction of the mind — without )"
              R"(observers, the concept loses meaning."})");
}

TEST(SyncApi, NextProbeCarriesTheProbeAndItsPairBlock) {
    TempDir dir;
    LiveServer server(dir.path());
    const auto bank = json_of(http_get(server.port(), "/api/probes").body)["probes"];
    std::set<std::string> seen;
    for (int i = 0; i < 30; ++i) {
        const auto reply = http_get(server.port(), "/api/probe/next");
        ASSERT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        const auto next = json_of(reply.body);
        EXPECT_EQ(shared::dump_compact(next).value(), reply.body);
        const auto& probe = next["probe"];
        const auto bank_entry = std::ranges::find_if(bank, [&](const Json& p) { return p["id"] == probe["id"]; });
        ASSERT_NE(bank_entry, bank.end());
        const Json& p = *bank_entry;
        const Json expected{{"probe",
                             {{"id", p["id"]},
                              {"text", p["text"]},
                              {"category", p["category"]},
                              {"primary_dim", p["primary_dim"]},
                              {"probeV2",
                               {{"pair_id", p["pair_id"]},
                                {"pair_partner_id", p["pair_partner_id"]},
                                {"orientation", p["orientation"]},
                                {"primary_dim", p["primary_dim"]},
                                {"dim_name", p["dim_name"]},
                                {"frame_type", p["frame_type"]},
                                {"expected_loading", p["expected_loading"]},
                                {"direction", p["direction"]}}}}}};
        EXPECT_EQ(next, expected);
        seen.insert(probe["id"].get<std::string>());
    }
    EXPECT_GT(seen.size(), 1u) << "the choice is random";
}

TEST(SyncApi, NextProbeIsTheOneLeftAndStartsOverWhenAllAreAnswered) {
    TempDir dir;
    LiveServer server(dir.path());
    auto ids = bank_ids();
    const std::string left = "pb_89_07";
    std::erase(ids, left);
    ids.push_back("pb_unknown_01");  // not in the bank: matches nothing
    auto body = json_of(batch_of(ids));
    body["responses"].push_back(Json::object());  // no probe_id at all
    body["responses"].push_back({{"probe_id", "pb_4_01"}, {"skipped", true}});
    ASSERT_EQ(http_post_json(server.port(), "/api/sync", body.dump()).status, 200u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(json_of(http_get(server.port(), "/api/probe/next").body)["probe"]["id"], left);
    }

    ASSERT_EQ(http_post_json(server.port(), "/api/sync", batch_of({left})).status, 200u);
    std::set<std::string> seen;
    for (int i = 0; i < 40; ++i) {
        const auto reply = http_get(server.port(), "/api/probe/next");
        ASSERT_EQ(reply.status, 200u);
        seen.insert(json_of(reply.body)["probe"]["id"].get<std::string>());
    }
    EXPECT_GT(seen.size(), 1u);
}

TEST(SyncApi, EmptyBankAnswers503AndAMalformedBankStopsStartUp) {
    TempDir dir;
    LiveServer server(dir.path(), {.bank_text = R"({"probes":[]})"});
    const auto reply = http_get(server.port(), "/api/probe/next");
    EXPECT_EQ(reply.status, 503u);
    EXPECT_EQ(reply.body, R"({"probe":null,"reason":"empty probe bank"})");
    EXPECT_EQ(json_of(http_get(server.port(), "/api/status").body)["probeCount"], 0);

    sync_server::Runtime runtime;
    testing::internal::CaptureStderr();
    const auto broken = sync_server::SyncServer::start(runtime, {.data_dir = dir.path(), .port = 0, .bank_text = "{"});
    const auto err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), StartsWith("embedded probe_bank.json is malformed — fix the JSON before building"));
    EXPECT_THAT(err, StartsWith("embedded probe_bank.json is malformed — fix the JSON before building"));
}

TEST(SyncApi, SyncSummaryAndEmptyBatchRewritesTheFile) {
    TempDir dir;
    // A stored list written compactly: an empty sync rewrites it, pretty, with the same records.
    test_support::write_text(dir / "responses.json", R"([{"probe_id":"pb_4_01","value":1}])");
    LiveServer server(dir.path());
    const auto reply = http_post_json(server.port(), "/api/sync", "{}");
    ASSERT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const auto summary = json_of(reply.body);
    EXPECT_EQ(shared::dump_compact(summary).value(), reply.body);
    EXPECT_EQ(summary["success"], true);
    EXPECT_EQ(summary["added"], 0);
    EXPECT_EQ(summary["returned"], Json::array());
    EXPECT_EQ(summary["probes"], Json::array());
    EXPECT_TRUE(std::regex_match(summary["timestamp"].get<std::string>(), std::regex(sync_test::offset_time_pattern)));
    EXPECT_EQ(summary.size(), 5u);
    EXPECT_THAT(read_text(dir / "responses.json"), StartsWith("[\n  {\n    \"probe_id\": \"pb_4_01\",\n"));
    EXPECT_THAT(read_text(dir / "responses.json"), HasSubstr("\"value\": 1.0,"));

    const auto three = http_post_json(server.port(), "/api/sync", batch_of({"pb_4_01", "pb_4_02", "pb_5_01"}));
    EXPECT_EQ(json_of(three.body)["added"], 3);
    EXPECT_EQ(response_count(server.port()), 4u);
    EXPECT_EQ(stored_file(dir).size(), 4u);
}

TEST(SyncApi, UnreadableBodiesAreRefusedAndStoreNothing) {
    TempDir dir;
    LiveServer server(dir.path());
    struct Case {
        std::string content_type;  // empty: none sent
        std::string body;
        unsigned status;
        std::string text_start;
    };
    const std::vector<Case> cases{
        {"text/plain", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"application/jsonx", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"application/json", "{\"responses\":[", 400, "Failed to parse the request body as JSON: "},
        {"application/json", "", 400, "Failed to parse the request body as JSON: "},
        {"application/json", R"({"responses":[{"probe_id":"a"},{"value":"high"}]})", 422,
         "Failed to deserialize the JSON body into the target type: responses[1].value: "},
        {"application/json", R"({"responses":[{"confidence":2.5}]})", 422,
         "Failed to deserialize the JSON body into the target type: responses[0].confidence: "},
        {"application/json", R"({"responses":5})", 422, "Failed to deserialize the JSON body into the target type: responses: "},
        {"application/json", "[]", 422, "Failed to deserialize the JSON body into the target type: "},
    };
    for (const auto& c : cases) {
        HttpCall call{.method = "POST", .target = "/api/sync", .body = c.body};
        if (!c.content_type.empty()) call.headers.emplace_back("Content-Type", c.content_type);
        const auto reply = http_call(server.port(), call);
        EXPECT_EQ(reply.status, c.status) << c.content_type << " " << c.body;
        EXPECT_THAT(reply.body, StartsWith(c.text_start)) << c.body;
        EXPECT_THAT(reply.header("content-type"), StartsWith("text/plain"));
    }
    EXPECT_EQ(response_count(server.port()), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "responses.json"));

    // JSON media types with a suffix or parameters are JSON.
    for (const char* type : {"application/json; charset=utf-8", "Application/JSON", "application/ld+json"}) {
        const auto reply = http_call(
            server.port(),
            HttpCall{.method = "POST", .target = "/api/sync", .headers = {{"Content-Type", type}}, .body = batch_of({"pb_4_01"})});
        EXPECT_EQ(reply.status, 200u) << type;
    }
    EXPECT_EQ(response_count(server.port()), 3u);
}

TEST(SyncApi, BodyCapAppliesBeforeTheBodyIsRead) {
    TempDir dir;
    LiveServer server(dir.path());
    // A declared length over 2 MiB is refused from the head alone: no body byte is ever sent.
    test_support::RawConnection declared(server.port());
    declared.send(
        fmt::format("POST /api/sync HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                    "Content-Length: 2097153\r\n\r\n",
                    server.port()));
    const auto answer = declared.read_until_closed();
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 413 "));
    EXPECT_THAT(answer, HasSubstr("Failed to buffer the request body: length limit exceeded"));

    // Exactly 2 MiB is accepted (a JSON document padded with spaces).
    std::string at_limit = batch_of({"pb_4_01"});
    at_limit.append(2 * 1024 * 1024 - at_limit.size(), ' ');
    EXPECT_EQ(http_post_json(server.port(), "/api/sync", at_limit).status, 200u);

    // A chunked body meets the cap as it arrives.
    test_support::RawConnection chunked(server.port());
    chunked.send(
        fmt::format("POST /api/sync HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n",
                    server.port()));
    const std::string chunk(64 * 1024, ' ');
    for (int i = 0; i < 40 && chunked.send(fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk)); ++i) {}
    EXPECT_THAT(chunked.read_until_closed(), StartsWith("HTTP/1.1 413 "));
    EXPECT_EQ(response_count(server.port()), 1u);
}

TEST(SyncApi, CurlUploadsWithExpectContinueAndChunking) {
    TempDir dir;
    LiveServer server(dir.path());
    // curl announces large bodies with "Expect: 100-continue" and waits for the go-ahead
    // (asked for explicitly here to keep the body small), or streams them in chunks.
    const auto body = batch_of(std::vector<std::string>(60, "pb_4_01"));
    const auto url = fmt::format("http://127.0.0.1:{}/api/sync", server.port());
    for (const char* header : {"Expect: 100-continue", "Transfer-Encoding: chunked"}) {
        const std::vector<std::string> argv{
            "curl",          "-sS", "-v", "--noproxy",      "*", "--max-time", "30", "-H", "Content-Type: application/json", "-H", header,
            "--data-binary", "@-",  "-w", "\n%{http_code}", url};
        const auto run = shared::run_process(argv, {.input = body});
        ASSERT_TRUE(run) << run.error();
        EXPECT_THAT(run->out, testing::EndsWith("\n200")) << run->err;
        EXPECT_THAT(run->out, HasSubstr(R"("added":60)"));
        if (std::string_view(header).starts_with("Expect")) {
            EXPECT_THAT(run->err, HasSubstr("< HTTP/1.1 100 Continue"));
        }
    }
    EXPECT_EQ(response_count(server.port()), 120u);
}

TEST(SyncApi, PairPositionsAcrossBatchesReachTheFile) {
    TempDir dir;
    LiveServer server(dir.path());
    const auto pair = [](const char* id) { return Json{{"probeV2", {{"pair_id", id}}}, {"pair_position", 9}}; };
    ASSERT_EQ(http_post_json(server.port(), "/api/sync", Json{{"responses", {pair("p4_1"), pair("p4_1")}}}.dump()).status, 200u);
    ASSERT_EQ(
        http_post_json(server.port(), "/api/sync",
                       Json{{"responses", {pair("p4_1"), pair("p5_1"), Json{{"probeV2", Json::object()}, {"pair_position", 9}}}}}.dump())
            .status,
        200u);
    std::vector<Json> positions;
    for (const auto& r : stored_file(dir)) positions.push_back(r["pair_position"]);
    EXPECT_EQ(positions, (std::vector<Json>{1, 2, 2, 1, 9}));
}

TEST(SyncApi, StoredFileLayoutIsExact) {
    TempDir dir;
    LiveServer server(dir.path());
    const auto reply =
        http_post_json(server.port(), "/api/sync",
                       R"({"responses":[{"probe_id":"pb_4_01","value":3,"confidence":4,"created_at":"2026-12-14T08:57:31.123+00:00",)"
                       R"("probeV2":{"pair_id":"p4_1","orientation":"canonical"},"extra":1}]})");
    ASSERT_EQ(reply.status, 200u);
    EXPECT_EQ(read_text(dir / "responses.json"), R"([
  {
    "probe_id": "pb_4_01",
    "probe_text": null,
    "probe_category": null,
    "probe_source": null,
    "value": 3.0,
    "skipped": null,
    "confidence": 4,
    "created_at": "2026-12-14T08:57:31.123+00:00",
    "probeV2": {
      "orientation": "canonical",
      "pair_id": "p4_1"
    },
    "primary_dim": null,
    "dimension_weights": null,
    "pair_position": 1
  }
])");
    EXPECT_FALSE(std::filesystem::exists(dir / "responses.json.tmp"));
}

TEST(SyncApi, CorruptFileAtStartIsKeptAsideAndTheNextSyncStartsFresh) {
    TempDir dir;
    test_support::write_text(dir / "responses.json", R"({"not":"an array"})");
    testing::internal::CaptureStderr();
    std::optional<LiveServer> server(std::in_place, dir.path());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), StartsWith("[orvane-helper] responses.json corrupt, starting fresh: "));
    EXPECT_EQ(response_count(server->port()), 0u);
    ASSERT_EQ(http_post_json(server->port(), "/api/sync", batch_of({"pb_4_01"})).status, 200u);
    const auto stored = stored_file(dir);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["probe_id"], "pb_4_01");

    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename() != "responses.json") kept.push_back(read_text(entry.path()));
    }
    EXPECT_EQ(kept, std::vector<std::string>{R"({"not":"an array"})"});
}

TEST(SyncApi, RestartKeepsTheResponses) {
    TempDir dir;
    {
        LiveServer first(dir.path());
        ASSERT_EQ(http_post_json(first.port(), "/api/sync", batch_of({"pb_4_01", "pb_4_02"})).status, 200u);
    }
    LiveServer second(dir.path());
    EXPECT_EQ(response_count(second.port()), 2u);
    auto ids = bank_ids();
    std::erase(ids, "pb_4_01");
    std::erase(ids, "pb_4_02");
    ids.pop_back();
    ASSERT_EQ(http_post_json(second.port(), "/api/sync", batch_of(ids)).status, 200u);
    EXPECT_EQ(json_of(http_get(second.port(), "/api/probe/next").body)["probe"]["id"], "pb_127_12");
}

TEST(SyncApi, ConcurrentSyncsNeverInterleaveAndReadersSeeWholeBatches) {
    TempDir dir;
    LiveServer server(dir.path());
    constexpr int writers = 4, batches = 12, batch_size = 5;
    std::atomic<bool> writing{true};
    std::atomic<int> torn_reads{0}, reads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int b = 0; b < batches; ++b) {
                Json records = Json::array();
                for (int i = 0; i < batch_size; ++i) {
                    records.push_back({{"probe_source", fmt::format("w{}-b{}", w, b)}, {"confidence", i}});
                }
                const auto reply = http_post_json(server.port(), "/api/sync", Json{{"responses", records}}.dump());
                EXPECT_EQ(reply.status, 200u);
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (writing) {
                if (response_count(server.port()) % batch_size != 0) ++torn_reads;
                EXPECT_EQ(http_get(server.port(), "/api/probe/next").status, 200u);
                ++reads;
            }
        });
    }
    for (int w = 0; w < writers; ++w) threads[static_cast<std::size_t>(w)].join();
    writing = false;
    for (std::size_t i = writers; i < threads.size(); ++i) threads[i].join();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn_reads.load(), 0);
    EXPECT_EQ(response_count(server.port()), std::size_t{writers * batches * batch_size});
    const auto stored = stored_file(dir);
    ASSERT_EQ(stored.size(), std::size_t{writers * batches * batch_size});
    std::set<std::string> batches_seen;
    for (std::size_t start = 0; start < stored.size(); start += batch_size) {
        const auto source = stored[start]["probe_source"].get<std::string>();
        EXPECT_TRUE(batches_seen.insert(source).second) << source << " appears in two places";
        for (int i = 0; i < batch_size; ++i) {
            EXPECT_EQ(stored[start + static_cast<std::size_t>(i)]["probe_source"], source);
            EXPECT_EQ(stored[start + static_cast<std::size_t>(i)]["confidence"], i);
        }
    }
}

TEST(SyncApi, HomeUnsetKeepsTheFileUnderARelativeFolder) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const char* home = std::getenv("HOME");
    const std::optional<std::string> saved = home ? std::optional<std::string>(home) : std::nullopt;
    ::unsetenv("HOME");
    {
        LiveServer server(sync_server::product_options().data_dir);
        EXPECT_EQ(http_post_json(server.port(), "/api/sync", batch_of({"pb_4_01"})).status, 200u);
    }
    if (saved) ::setenv("HOME", saved->c_str(), 1);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / ".local/share/com.kestrineproject.helper/responses.json"));
}
