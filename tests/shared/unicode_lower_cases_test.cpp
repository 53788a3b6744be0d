#include "shared/unicode_lower.hpp"

#include <gtest/gtest.h>

TEST(LowerCase, FullUnicodeMappings) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Hello WORLD 123", "hello world 123"},
        {"\u00C9COLE \u00C0 PARIS", "\u00E9cole \u00E0 paris"},
        {"\u212A", "k"},                      // Kelvin sign becomes ASCII
        {"\u0130stanbul", "i\u0307stanbul"},  // dotted capital I: two code points
        {"\u0391\u0392\u0393", "\u03B1\u03B2\u03B3"},
        {"\u0100\u0102", "\u0101\u0103"},  // alternating upper and lower in one block
        {"\u10A0", "\u2D00"},              // Georgian
        {"\U00010400", "\U00010428"},      // Deseret, outside the basic plane
        {"\u00DF\u1E9E", "\u00DF\u00DF"},  // sharp s stays, capital sharp s maps to it
        {"\u01C5", "\u01C6"},              // title-case digraph
    };
    for (const auto& c : cases) EXPECT_EQ(shared::unicode_lower(c.text), c.expected) << c.text;
}

TEST(LowerCase, CapitalSigmaIsFinalAtTheEndOfAWord) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"\u03A3", "\u03C3"},                                      // alone: no letter before it
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // end of the word
        {"\u039F\u03A3 \u039F", "\u03BF\u03C2 \u03BF"},            // before a space
        {"\u039F\u03A3\u039F", "\u03BF\u03C3\u03BF"},              // inside a word
        {"\u039F\u03A3'\u039F", "\u03BF\u03C3'\u03BF"},            // an apostrophe is skipped over
        {"\u039F'\u03A3", "\u03BF'\u03C2"},
        {"1\u03A3", "1\u03C3"},  // a digit is not a cased letter
    };
    for (const auto& c : cases) EXPECT_EQ(shared::unicode_lower(c.text), c.expected) << c.text;
}
