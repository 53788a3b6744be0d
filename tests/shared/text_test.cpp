/*
 * Tests the text helpers. utf8_lossy replaces each maximal invalid subpart with one replacement
 * sequence and leaves valid text alone, and is_valid_utf8 must agree with it. trim strips only
 * Unicode white space from both ends. parse_u64 accepts decimal digits with at most one leading
 * plus.
 */
#include "shared/text.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},  // truncated 3-byte sequence: one replacement
        {"\xe2\x82"
         "A",
         "\xef\xbf\xbd"
         "A"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong: each byte replaced
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shared::utf8_lossy(c.in), c.out) << c.in;
        // A case counts as valid exactly when lossy conversion changes nothing, so one table
        // checks both functions.
        EXPECT_EQ(shared::is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8Validity, FindsAnInvalidOrCutSequenceAtAnyPlaceInALongText) {
    // Long ASCII runs are checked a word at a time: what sits at each place around a word's
    // boundaries, and at the very end, must still be seen.
    for (std::size_t at = 0; at < 40; ++at) {
        for (const std::string_view odd : {"\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80"}) {
            std::string text(40, 'a');
            // The odd bytes overwrite the text starting at position at, so each piece is tried at
            // every offset of the 40-byte text.
            text.replace(at, odd.size(), odd);
            EXPECT_FALSE(shared::is_valid_utf8(text)) << "at " << at;
            // Cutting the text just after the piece leaves it at the very end, where a scan that
            // reads whole words must still check the short tail.
            EXPECT_FALSE(shared::is_valid_utf8(std::string_view(text).substr(0, at + odd.size()))) << "ending at " << at;
        }
        std::string valid(40, 'a');
        // A valid two-byte sequence at every offset, including one that straddles a word boundary,
        // must not be taken for an error.
        valid.replace(at, 2, "\xc3\xa9");
        EXPECT_TRUE(shared::is_valid_utf8(valid)) << "at " << at;
    }
}

TEST(Trim, StripsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(shared::trim("  \t\nabc \r\n"), "abc");
    EXPECT_EQ(shared::trim("\xc2\xa0\xe3\x80\x80"
                           "a b"
                           "\xe2\x80\x83"),
              "a b");
    // Text that is all white space trims to empty.
    EXPECT_EQ(shared::trim("   "), "");
    EXPECT_EQ(shared::trim("\xe2\x80\x8b"
                           "x"),
              "\xe2\x80\x8b"
              "x");  // zero-width space is not white space
}

TEST(ParseU64, AcceptsDigitsAndOnePlus) {
    EXPECT_EQ(shared::parse_u64("17179869184"), 17179869184u);
    EXPECT_EQ(shared::parse_u64("+5"), 5u);
    EXPECT_EQ(shared::parse_u64("18446744073709551615"), UINT64_MAX);
    // Empty text, a bare or doubled plus, a minus sign, a trailing space, one past UINT64_MAX and
    // a hex prefix must all be rejected.
    for (const char* bad : {"", "+", "-1", "1 ", "18446744073709551616", "++1", "0x10"}) {
        EXPECT_FALSE(shared::parse_u64(bad)) << bad;
    }
}
