// The small JSON readers every module shares: members of a type, and how a wrong value is named.
#include "shared/json/json.hpp"
#include "shared/time.hpp"

#include <gtest/gtest.h>

using shared::Json;

TEST(JsonMembers, AMemberOfTheWrongTypeOrAnythingButAnObjectReadsAsAbsent) {
    const Json object = shared::parse_json(R"({"text":"a","flag":true,"n":-3,"big":18446744073709551615,"null":null})").value();
    ASSERT_NE(shared::text_member(object, "text"), nullptr);
    EXPECT_EQ(*shared::text_member(object, "text"), "a");
    EXPECT_EQ(shared::text_member(object, "flag"), nullptr);
    EXPECT_EQ(shared::text_member(Json::array({"text"}), "text"), nullptr);
    EXPECT_EQ(shared::member(Json("text"), "text"), nullptr);
    EXPECT_NE(shared::member(object, "null"), nullptr);  // present, whatever it holds
    EXPECT_EQ(shared::bool_member(object, "flag"), true);
    EXPECT_EQ(shared::bool_member(object, "text"), std::nullopt);
    EXPECT_EQ(shared::integer_member<std::int64_t>(object, "n"), -3);
    EXPECT_EQ(shared::integer_member<std::uint64_t>(object, "n"), std::nullopt);  // never wrapped round
    EXPECT_EQ(shared::integer_member<std::uint64_t>(object, "big"), 18446744073709551615u);
    EXPECT_EQ(shared::integer_member<std::int64_t>(object, "big"), std::nullopt);
}

TEST(JsonMembers, WrongValuesAreNamedAsInTypeErrors) {
    const struct {
        const char* value;
        const char* described;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-7", "integer `-7`"},
        {"7", "integer `7`"},
        {"2.5", "floating point `2.5`"},
        {"2.0", "floating point `2.0`"},
        {R"("x\"y")", R"(string "x\"y")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(shared::describe_json_value(shared::parse_json(c.value).value()), c.described) << c.value;
}

TEST(UtcStamps, FileNameStampIsBasicIsoInUtc) {
    EXPECT_EQ(shared::compact_utc_stamp(1'765'702'651), "20251214T085731Z");
    EXPECT_EQ(shared::compact_utc_stamp(0), "19700101T000000Z");
}
