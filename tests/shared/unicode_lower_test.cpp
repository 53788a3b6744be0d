#include "shared/unicode_lower.hpp"

#include <gtest/gtest.h>

TEST(UnicodeLower, FullMappingsAndTheFinalSigma) {
    const struct {
        const char* text;
        const char* lower;
    } cases[] = {
        {"", ""},
        {"README.PNG", "readme.png"},
        {"ÀÉÎÕÜ Ÿ", "àéîõü ÿ"},
        {"ĀĂĄ", "āăą"},  // every other code point of a run maps
        {"ПРИВЕТ", "привет"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret: four-byte code points
        {"Ⅻ", "ⅻ"},
        {"İ", "i̇"},  // one code point becomes two
        {"ß ẞ", "ß ß"},
        {"ΟΔΟΣ", "οδος"},              // a sigma ending a word is final…
        {"ΟΔΟΣ ΣΟΦΙΑ", "οδος σοφια"},  // …one beginning a word is not
        {"Σ", "σ"},                    // nothing cased before it
        {"ΑΣ'", "ας'"},                // case-ignorable characters are looked through
        {"ΑΣ'Β", "ασ'β"},
        {"ΑΣ.pdf", "ασ.pdf"},  // a cased letter after the ignorable dot
        {"Ǆ ǅ", "ǆ ǆ"},        // title case
        {"日本語 ✓", "日本語 ✓"},
    };
    for (const auto& c : cases) EXPECT_EQ(shared::unicode_lower(c.text), c.lower) << c.text;
}
