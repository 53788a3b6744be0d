#include "shared/json/json.hpp"
#include "shared/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shared::Json;
using testing::HasSubstr;

TEST(JsonReading, RefusesWhatAStrictReaderMust) {
    struct Case {
        const char* text;
        const char* description_part;
    } cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"x":{"b":1,"b":1}})", "duplicate field `b`"},
        {R"({"a":1} x)", "line 1, column"},
        {"", "line 1, column 1"},
        {"{\"a\":\"\xff\"}", "UTF-8"},
        {"{\n\"a\":\n", "line 3"},
    };
    for (const auto& c : cases) {
        const auto parsed = shared::parse_json(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_THAT(parsed.error(), HasSubstr(c.description_part)) << c.text;
    }
}

TEST(JsonReading, DuplicateErrorNamesLineAndColumn) {
    const auto parsed = shared::parse_json("{\"a\":1,\n\"a\":2}");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "duplicate field `a` at line 2 column 4");
}

TEST(JsonReading, RefusesNestingBeyondTheLimitWithoutCrashing) {
    const std::string deep(100000, '[');
    const auto parsed = shared::parse_json(deep);
    ASSERT_FALSE(parsed);
    EXPECT_THAT(parsed.error(), HasSubstr("recursion limit"));
    const std::string fine = std::string(shared::json_max_depth, '[') + std::string(shared::json_max_depth, ']');
    EXPECT_TRUE(shared::parse_json(fine));
}

TEST(JsonReading, KeepsNumberKinds) {
    const auto parsed = shared::parse_json(R"([7, -1, 1.5, 7.0, 1e3, 18446744073709551615, 18446744073709551616])");
    ASSERT_TRUE(parsed);
    const auto& a = *parsed;
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
    EXPECT_TRUE(a[2].is_number_float());
    EXPECT_TRUE(a[3].is_number_float());
    EXPECT_TRUE(a[4].is_number_float());
    EXPECT_TRUE(a[5].is_number_unsigned());
    EXPECT_TRUE(a[6].is_number_float());
}

TEST(JsonWriting, CompactWithMembersInByteOrder) {
    const auto parsed = shared::parse_json(R"({"b":1,"a":{"z":true,"Z":null,"é":"x"},"A":[1,2]})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(shared::dump_compact(*parsed).value(), R"({"A":[1,2],"a":{"Z":null,"z":true,"é":"x"},"b":1})");
}

TEST(JsonWriting, PrettyUsesTwoSpacesAndNoFinalNewline) {
    const Json value{{"b", Json::array({1, "x"})}, {"a", "—"}};
    EXPECT_EQ(shared::dump_pretty(value).value(), "{\n  \"a\": \"—\",\n  \"b\": [\n    1,\n    \"x\"\n  ]\n}");
}

TEST(JsonWriting, InvalidUtf8IsWrittenAsReplacementCharacters) {
    const Json value{{"k", std::string("caf\xE9 \xFF")}};
    EXPECT_EQ(shared::dump_compact(value).value(), "{\"k\":\"caf\uFFFD \uFFFD\"}");
    EXPECT_EQ(shared::dump_pretty(value).value(), "{\n  \"k\": \"caf\uFFFD \uFFFD\"\n}");
}

TEST(JsonReading, ErrorsAreValidUtf8WithoutTheLibrarysTag) {
    for (const std::string& text : {std::string("\"\xFF\""), std::string("[1,\xE9]"), std::string("{\"a\xC3\":1}")}) {
        const auto parsed = shared::parse_json(text);
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(shared::is_valid_utf8(parsed.error())) << parsed.error();
        EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
    }
}

TEST(JsonReading, LoneSurrogateEscapesAreRefusedOrReplacedAsAsked) {
    struct Case {
        std::string text;
        std::string replaced;  // the value read with LoneSurrogates::replace
    };
    const std::vector<Case> cases{
        {R"("a\ud83d")", "a\uFFFD"},
        {R"("\ude00\ud83d\ude00")", "\uFFFD\U0001F600"},
        {R"("\ud83d\u0041")", "\uFFFDA"},
        {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(shared::parse_json(c.text)) << c.text;
        const auto read = shared::parse_json(c.text, shared::LoneSurrogates::replace);
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(read->get<std::string>(), c.replaced) << c.text;
    }
    // Text that merely looks like an escape is left alone.
    EXPECT_EQ(shared::parse_json(R"(["\\ud83d"])", shared::LoneSurrogates::replace).value()[0], "\\ud83d");
}
