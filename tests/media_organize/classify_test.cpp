// The classification rules, judged on path texts and tag values alone.
#include "media_organize/classify.hpp"
#include "media_organize/inventory.hpp"
#include "media_organize/job_files.hpp"
#include "media_organize/path_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace media_organize;

namespace {

std::optional<MediaKind> kind_of_name(std::string_view name) {
    const auto ext = extension_of(name);
    if (!ext) return std::nullopt;
    std::string lower(*ext);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return media_kind(lower);
}

CommonTags tags(std::string artist, std::string album_artist, std::string title) {
    CommonTags t;
    t.artist = std::move(artist);
    t.album_artist = std::move(album_artist);
    t.title = std::move(title);
    return t;
}

Category categorize(std::string_view path, const std::optional<CommonTags>& t = std::nullopt) {
    const std::string_view name = file_name_of(path).value();
    const auto kind = kind_of_name(name).value();
    return category_of(kind, path, stem_of(name), t);
}

}  // namespace

TEST(MediaKind, SeventeenExtensionsWhateverTheirCase) {
    const struct {
        const char* name;
        std::optional<MediaKind> kind;
    } cases[] = {
        {"Track.MP3", MediaKind::audio}, {"clip.WebM", MediaKind::video},
        {"a.m4b", MediaKind::audio},     {"a.aif", MediaKind::audio},
        {"a.opus", MediaKind::audio},    {"a.oga", MediaKind::audio},
        {"a.b.mov", MediaKind::video},   {"x.mpeg", std::nullopt},
        {"x.m4p", std::nullopt},         {"x.wma", std::nullopt},
        {"mp3", std::nullopt},           {".mp3", std::nullopt},
        {"x.mp3.txt", std::nullopt},     {"x.", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kind_of_name(c.name), c.kind) << c.name;
}

TEST(PathText, NamesParentsExtensionsAndStems) {
    EXPECT_EQ(file_name_of("/a/b/Song.mp3"), "Song.mp3");
    EXPECT_EQ(file_name_of("/a/b/"), "b");
    EXPECT_EQ(file_name_of("/"), std::nullopt);
    EXPECT_EQ(parent_of("/a/b/Song.mp3"), "/a/b");
    EXPECT_EQ(parent_of("/Song.mp3"), "/");
    EXPECT_EQ(parent_of("Song.mp3"), "");
    EXPECT_EQ(parent_of("/home/u//x.mp3"), "/home/u");
    EXPECT_EQ(parent_of("/"), std::nullopt);
    EXPECT_EQ(extension_of("a.tar.gz"), "gz");
    EXPECT_EQ(extension_of("..x"), "x");
    EXPECT_EQ(extension_of(".hidden"), std::nullopt);
    EXPECT_EQ(stem_of("Artist - .mp3"), "Artist - ");
    EXPECT_EQ(stem_of("Name"), "Name");
}

TEST(Category, RulesInOrderOnPathsAndTags) {
    const auto music = tags("Artist", "", "Title");
    const struct {
        const char* path;
        std::optional<CommonTags> tags;
        Category expected;
    } cases[] = {
        {"/Users/u/Music/Logic/clip.mov", std::nullopt, Category::video},
        {"/Users/u/Music/Logic/bounce.wav", music, Category::production},
        {"/Users/u/Music/Logic Pro/bounce.wav", std::nullopt, Category::unsorted},
        {"/Users/u/Music/FL Studio/Bounces/a.wav", music, Category::production},
        {"/Users/u/Music/FL Studio 21/a.wav", std::nullopt, Category::unsorted},
        {"/Users/u/Samples/kick.wav", std::nullopt, Category::production},
        {"/Users/u/Music/samples.wav", std::nullopt, Category::unsorted},  // a file name is no folder
        {"/Users/u/Audio Hijack/x.mp3", music, Category::recording},
        {"/Users/u/QuickTime Stuff/x.m4a", music, Category::recording},
        {"/Users/u/Music/piezo take.wav", std::nullopt, Category::recording},
        {"/Users/u/Untitled 3.m4a", music, Category::recording},
        {"/Users/u/New Recording 12.m4a", std::nullopt, Category::recording},
        {"/Users/u/Voice Memo.m4a", std::nullopt, Category::recording},
        {"/Users/u/20231105 0815.wav", std::nullopt, Category::recording},
        {"/Users/u/a.mp3", music, Category::music},
        {"/Users/u/a.mp3", tags("", "Album Artist", "Title"), Category::music},
        {"/Users/u/a.mp3", tags("", "", "Title"), Category::unsorted},
        {"/Users/u/Artist - Title.mp3", tags("Artist", "", ""), Category::rip},
        {"/Users/u/Artist - Title.mp3", std::nullopt, Category::rip},
        {"/Users/u/ - Intro.mp3", std::nullopt, Category::unsorted},
        {"/Users/u/Artist - .mp3", std::nullopt, Category::unsorted},
        {"/Users/u/a - b - .mp3", std::nullopt, Category::rip},
        {"/Users/u/song.mp3", tags("A", "", "   "), Category::music},  // untrimmed title counts
        // Full Unicode lower-casing: the Kelvin sign lower-cases to an ASCII k.
        {"/Users/u/Studio\u212Aing/a.wav", std::nullopt, Category::production},
    };
    for (const auto& c : cases) EXPECT_EQ(categorize(c.path, c.tags), c.expected) << c.path;
}

TEST(StartsWithTimestamp, DigitsSeparatorAndRunLength) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"20240131 1530 jam", true}, {"20240131_0930", true},   {"20240131153", true},      {"20240131-1530", true},
        {"20240131 153045", false},  {"20240131 12 x", false},  {"2024-01-31 1530", false}, {"20240131 15", false},
        {"2024013 1530", false},     {"20240131  1530", false}, {"20240131x153", false},
    };
    for (const auto& c : cases) EXPECT_EQ(starts_with_timestamp(c.text), c.expected) << c.text;
}

TEST(DupMarker, CopyAsAWholeWordDuplicateAndNumbersInParentheses) {
    const struct {
        const char* name;
        bool expected;
    } cases[] = {
        {"Song copy.mp3", true},
        {"Copy of Song.mp3", true},
        {"Song (2).mp3", true},
        {"Song - Duplicate.wav", true},
        {"COPY", true},
        {"a-copy-b.mp3", true},
        {"copycat.mp3", false},
        {"song_copy.mp3", false},
        {"Song (Live).mp3", false},
        {"Song ().mp3", false},
        {"copy2.mp3", false},
        {"xcopy copy.mp3", true},
        {"Song (12.mp3", false},
        {"Song (1)(x).mp3", true},
    };
    for (const auto& c : cases) EXPECT_EQ(dup_marker(c.name), c.expected) << c.name;
}

TEST(Year, RecordingDateTagYearAndModificationTime) {
    EXPECT_EQ(year_from_recording_date("2019-05-04"), 2019);
    EXPECT_EQ(year_from_recording_date("+123"), 123);
    EXPECT_EQ(year_from_recording_date("-123"), -123);
    EXPECT_EQ(year_from_recording_date("19"), std::nullopt);
    EXPECT_EQ(year_from_recording_date("c.2019"), std::nullopt);
    EXPECT_EQ(year_from_recording_date("+-12"), std::nullopt);
    EXPECT_EQ(year_from_recording_date("201\xC3\xA9"), std::nullopt);  // fourth byte inside "é"
    EXPECT_EQ(parse_year("1999"), 1999);
    EXPECT_EQ(parse_year("-2147483648"), INT32_MIN);
    EXPECT_EQ(parse_year("2147483648"), std::nullopt);

    CommonTags tagged;
    tagged.year = 1987;
    EXPECT_EQ(year_of(tagged, 1'700'000'000), 1987);
    EXPECT_EQ(year_of(CommonTags{}, 1'700'000'000), 2023);  // tags without a year
    EXPECT_EQ(year_of(std::nullopt, 951'782'400), 2000);    // 2000-02-29T00:00:00Z
    EXPECT_EQ(year_of(std::nullopt, 946'684'799), 1999);    // 1999-12-31T23:59:59Z
    EXPECT_EQ(year_of(std::nullopt, 1), 1970);
    EXPECT_EQ(year_of(std::nullopt, 0), std::nullopt);
    EXPECT_EQ(year_of(std::nullopt, std::nullopt), std::nullopt);
}

TEST(Display, TrimmedFieldsAndSampleLabels) {
    CommonTags t = tags("", "  Album Artist ", "\u3000Title\n");
    t.album = " Album ";
    const auto shown = display_fields(t);
    EXPECT_EQ(shown.artist, "Album Artist");
    EXPECT_EQ(shown.album, "Album");
    EXPECT_EQ(shown.title, "Title");
    EXPECT_EQ(display_fields(tags("A", "", "   ")).title, "");
    EXPECT_EQ(display_fields(tags("Artist", "Other", "")).artist, "Artist");

    EXPECT_EQ(sample_label("Artist", "Title", "f.mp3"), "Artist \u2014 Title");
    EXPECT_EQ(sample_label("", "Title", "f.mp3"), "Title");
    EXPECT_EQ(sample_label("Artist", "", "f.mp3"), "f.mp3");
}

TEST(FileLimit, NumbersTruncatedAndCapped) {
    const struct {
        std::optional<double> max;
        std::size_t expected;
    } cases[] = {
        {0, 20000}, {-5, 20000}, {0.5, 20000},   {std::nullopt, 20000}, {100000, 50000},
        {2.9, 2},   {3, 3},      {1e300, 50000}, {-1e300, 20000},       {18446744073709551615.0, 50000},
    };
    for (const auto& c : cases) EXPECT_EQ(file_limit(c.max), c.expected) << c.max.value_or(-0.0);
}

TEST(Percent, FloatingPointThenHalvesAwayFromZero) {
    EXPECT_EQ(percent(0, 20), 0);
    EXPECT_EQ(percent(1, 8), 13);  // 12.5
    EXPECT_EQ(percent(19, 20), 95);
    EXPECT_EQ(percent(29, 200), 14);  // 0.145 is stored a hair below, so 14.499…
    EXPECT_EQ(percent(10, 10), 100);
    EXPECT_EQ(percent(3, 0), 0);
}
