// What one sync may add to responses.json, and what the store may hold: each limit is answered
// with a clear 4xx/507 that names it, and a refused batch stores nothing.
#include "live_server.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shared::Json;
using sync_test::LiveServer;
using test_support::http_get;
using test_support::http_post_json;
using test_support::read_text;
using test_support::TempDir;
using testing::HasSubstr;

namespace {

std::size_t response_count(std::uint16_t port) {
    return shared::parse_json(http_get(port, "/api/status").body).value()["responseCount"].get<std::size_t>();
}

/// `levels` arrays, one inside the other.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string records_of(const std::string& record, std::size_t count) {
    std::string body = R"({"responses":[)";
    for (std::size_t i = 0; i < count; ++i) body += (i == 0 ? "" : ",") + record;
    return body + "]}";
}

}  // namespace

TEST(SyncLimits, EachLimitOfOneSyncIsAnsweredAndStoresNothing) {
    TempDir dir;
    LiveServer server(dir.path());
    const auto port = server.port();
    struct Case {
        std::string what;
        std::string body;
        unsigned status;
        std::string text;  // in the answer's body
    };
    const std::vector<Case> cases{
        {"probeV2 nested 9 levels", records_of(R"({"probe_id":"pb_4_01"},{"probeV2":)" + nested(9) + "}", 1), 422,
         "Failed to deserialize the JSON body into the target type: responses[1].probeV2: nested deeper than 8 levels"},
        {"dimension_weights nested 9 levels inside an object", records_of(R"({"dimension_weights":{"w":)" + nested(8) + "}}", 1), 422,
         "responses[0].dimension_weights: nested deeper than 8 levels"},
        {"a record that would take more than 64 KiB",
         records_of(R"({"probe_id":"pb_4_01"},{"probe_text":")" + std::string(70'000, 'x') + "\"}", 1), 413, "responses[1] would take 70"},
        {"a deep value that would take more than 64 KiB once indented",
         records_of(R"({"probeV2":[)" +
                        [] {
                            std::string many;
                            for (int i = 0; i < 4'000; ++i) many += (i == 0 ? "" : ",") + nested(7);
                            return many;
                        }() +
                        "]}",
                    1),
         413, "would take"},
        {"more than 50,000 records", records_of("{}", 50'001), 413,
         "A sync may carry at most 50000 records; this one carries more. Send them in smaller batches."},
    };
    for (const auto& c : cases) {
        const auto reply = http_post_json(port, "/api/sync", c.body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_THAT(reply.body, HasSubstr(c.text)) << c.what;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << c.what;
    }
    EXPECT_EQ(response_count(port), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "responses.json"));

    // Right at each limit is accepted.
    const auto deepest = records_of(R"({"probeV2":)" + nested(8) + R"(,"dimension_weights":{"a":)" + nested(7) + "}}", 1);
    EXPECT_EQ(http_post_json(port, "/api/sync", deepest).status, 200u);
    EXPECT_EQ(http_post_json(port, "/api/sync", records_of("{}", 50'000)).status, 200u);
    EXPECT_EQ(response_count(port), 50'001u);
}

TEST(SyncLimits, FullStoreAnswers507AndAnOversizedFileIsSetAsideAtStart) {
    TempDir dir;
    sync_server::ServerOptions options;
    options.limits.records = 10;
    // A record here takes about 330 bytes (its time has 6 or 9 fraction digits, as the clock
    // gives them): 9 fit, 10 do not.
    options.limits.bytes = 3'200;
    const auto one = records_of(R"({"probe_id":"pb_4_01","created_at":"2026-12-14T08:57:31+00:00"})", 1);
    std::string before_full;
    {
        LiveServer server(dir.path(), options);
        const auto port = server.port();
        ASSERT_EQ(http_post_json(port, "/api/sync", records_of("{}", 8)).status, 200u);
        const auto too_many = http_post_json(port, "/api/sync", records_of("{}", 3));
        EXPECT_EQ(too_many.status, 507u);
        EXPECT_THAT(too_many.body, HasSubstr("responses.json is full: it holds 8 records in "));
        EXPECT_THAT(too_many.body, HasSubstr("past its limit of 10 records or 3200 bytes. Nothing was stored."));
        ASSERT_EQ(http_post_json(port, "/api/sync", one).status, 200u);
        before_full = read_text(dir / "responses.json");
        const auto too_big = http_post_json(port, "/api/sync", one);
        EXPECT_EQ(too_big.status, 507u);
        EXPECT_THAT(too_big.body, HasSubstr("responses.json is full: it holds 9 records in "));
        EXPECT_EQ(response_count(port), 9u);
        EXPECT_EQ(read_text(dir / "responses.json"), before_full) << "a refused sync does not touch the file";
    }
    // The same file under lower limits: kept aside whole, and the store starts empty.
    options.limits.bytes = 2'000;
    testing::internal::CaptureStderr();
    LiveServer server(dir.path(), options);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("responses.json is larger than the store's limit of 2000 bytes, starting fresh"));
    EXPECT_EQ(response_count(server.port()), 0u);
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) kept += read_text(entry.path()) == before_full;
    EXPECT_EQ(kept, 1u);
}
