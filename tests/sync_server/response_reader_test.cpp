// Reading sync bodies and stored lists: optional members, nulls, unknown and duplicate
// members, exact number kinds, and which failures are syntax and which are shape.
#include "sync_server/response_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shared::Json;
using sync_server::read_response_list;
using sync_server::read_sync_request;
using sync_server::ResponseReadError;
using testing::StartsWith;

TEST(ResponseReading, AcceptsOptionalNullAndUnknownMembers) {
    const auto read =
        read_sync_request(R"({"other":{"responses":[1]},"responses":[)"
                          R"({"probe_id":"pb_4_01","probe_text":"t","probe_category":"c","probe_source":"s","value":3,"skipped":false,)"
                          R"("confidence":4,"created_at":"2026-01-02T03:04:05+00:00","probeV2":{"pair_id":"p4_1","pair_id":"p4_2"},)"
                          R"("primary_dim":4,"dimension_weights":[0.5,{"a":null}],"pair_position":2,"unknown":{"deep":[[]]},"unknown":1},)"
                          R"({"probe_id":null,"value":null,"probeV2":null,"dimension_weights":null},)"
                          R"({}]})");
    ASSERT_TRUE(read) << read.error().description;
    ASSERT_EQ(read->size(), 3u);
    const auto& full = (*read)[0];
    EXPECT_EQ(full.probe_id, "pb_4_01");
    EXPECT_EQ(full.probe_text, "t");
    EXPECT_EQ(full.probe_category, "c");
    EXPECT_EQ(full.probe_source, "s");
    EXPECT_EQ(full.value, 3.0);
    EXPECT_EQ(full.skipped, false);
    EXPECT_EQ(full.confidence, 4u);
    EXPECT_EQ(full.created_at, "2026-01-02T03:04:05+00:00");
    // A free-form member keeps the last of a repeated inner member, as a JSON map does.
    EXPECT_EQ(full.probeV2, Json::parse(R"({"pair_id":"p4_2"})"));
    EXPECT_EQ(full.primary_dim, 4u);
    EXPECT_EQ(full.dimension_weights, Json::parse(R"([0.5,{"a":null}])"));
    EXPECT_EQ(full.pair_position, 2u);
    for (std::size_t i : {1u, 2u}) {
        const auto& empty = (*read)[i];
        EXPECT_FALSE(empty.probe_id || empty.value || empty.probeV2 || empty.dimension_weights || empty.created_at);
    }

    for (const char* no_batch : {"{}", R"({"responses":[]})", R"( {"x":[{"y":1}]} )"}) {
        const auto none = read_sync_request(no_batch);
        ASSERT_TRUE(none) << no_batch;
        EXPECT_TRUE(none->empty());
    }
    const auto scalars = read_sync_request(R"({"responses":[{"probeV2":5,"dimension_weights":"w"}]})");
    ASSERT_TRUE(scalars);
    EXPECT_EQ((*scalars)[0].probeV2, Json(5));
    EXPECT_EQ((*scalars)[0].dimension_weights, Json("w"));
}

TEST(ResponseReading, NamesTheOffendingMemberOfAWrongShape) {
    struct Case {
        const char* body;
        const char* description_start;
    };
    const std::vector<Case> cases{
        {R"({"responses":[{"confidence":2.5}]})", "responses[0].confidence: invalid type: floating point `2.5`, expected u32"},
        {R"({"responses":[{},{"value":"high"}]})", R"(responses[1].value: invalid type: string "high", expected f64)"},
        {R"({"responses":[{"primary_dim":-1}]})", "responses[0].primary_dim: invalid value: integer `-1`, expected u32"},
        {R"({"responses":[{"pair_position":4294967296}]})", "responses[0].pair_position: invalid value: integer `4294967296`"},
        {R"({"responses":[{"confidence":4294967295},{"skipped":"yes"}]})", "responses[1].skipped: invalid type: string"},
        {R"({"responses":[{"probe_id":7}]})", "responses[0].probe_id: invalid type: integer `7`, expected a string"},
        {R"({"responses":[{"created_at":{}}]})", "responses[0].created_at: invalid type: map"},
        {R"({"responses":[{"value":1,"value":2}]})", "responses[0]: duplicate field `value`"},
        {R"({"responses":[],"responses":[]})", "duplicate field `responses`"},
        {R"({"responses":{}})", "responses: invalid type: map, expected a sequence"},
        {R"({"responses":null})", "responses: invalid type: null, expected a sequence"},
        {R"({"responses":[5]})", "responses[0]: invalid type: integer `5`, expected struct Response"},
        {R"({"responses":[[]]})", "responses[0]: invalid type: sequence, expected struct Response"},
        {"[]", "invalid type: sequence, expected struct SyncRequest"},
        {"\"x\"", "invalid type: string \"x\", expected struct SyncRequest"},
        // The first problem in text order wins, even when the text breaks off later.
        {R"({"responses":[{"confidence":-2},{"value":)", "responses[0].confidence"},
    };
    for (const auto& c : cases) {
        const auto read = read_sync_request(c.body);
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().kind, ResponseReadError::Kind::shape) << c.body;
        EXPECT_THAT(read.error().description, StartsWith(c.description_start)) << c.body;
    }
}

TEST(ResponseReading, TextThatIsNotJsonIsASyntaxFailure) {
    for (const char* body : {"", "{x", R"({"responses":[]} trailing)", R"({"responses":[{"value":1e400}]})",
                             "{\"responses\":[{\"probe_text\":\"\xff\"}]}", R"({"responses":[{"value":01}]})"}) {
        const auto read = read_sync_request(body);
        ASSERT_FALSE(read) << body;
        EXPECT_EQ(read.error().kind, ResponseReadError::Kind::syntax) << body;
        EXPECT_FALSE(read.error().description.empty());
    }
    // Past the reader's own nesting limit, in a member that is not stored (stored values have
    // a far lower limit of their own).
    const std::string deep = R"({"responses":[{"ignored":)" + std::string(600, '[') + std::string(600, ']') + "}]}";
    const auto too_deep = read_sync_request(deep);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().kind, ResponseReadError::Kind::syntax);
}

TEST(ResponseReading, StoredListIsAnArrayOfRecords) {
    const auto list = read_response_list(R"([{"probe_id":"a"},{"unknown":true}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_TRUE(read_response_list(" [] ")->empty());

    const auto object = read_response_list(R"({"responses":[]})");
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().description, "invalid type: map, expected a sequence");
    const auto bad_record = read_response_list(R"([{},{"confidence":1.5}])");
    ASSERT_FALSE(bad_record);
    EXPECT_THAT(bad_record.error().description, StartsWith("[1].confidence: "));
    EXPECT_FALSE(read_response_list("[] []"));
}
