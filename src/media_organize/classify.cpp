/*
 * Sorts media files by lower-cased extension into audio or video, then decides a category from
 * path words, stem patterns and tags, with the first matching rule winning. It also detects
 * copy-like file names, derives a year from tags, recording dates or modification times, and
 * builds trimmed display texts. Path and stem are lower-cased before every text test, so the
 * keyword tables below must stay lower-case.
 */
#include "media_organize/classify.hpp"

#include "shared/unicode_lower.hpp"
#include "shared/text.hpp"

#include <algorithm>
#include <cstdint>

namespace media_organize {
namespace {

constexpr std::array<std::string_view, 6> video_extensions{"mp4", "m4v", "mov", "mkv", "avi", "webm"};
constexpr std::array<std::string_view, 11> audio_extensions{"mp3", "m4a", "m4b", "aac", "wav", "aif", "aiff", "flac", "ogg", "oga", "opus"};

// Matched only as whole folder names, so "logic" hits ".../logic/..." but not ".../logical/...".
constexpr std::array<std::string_view, 14> production_keywords{"mixxx",   "n-track",   "studioking", "logic",   "garageband",
                                                               "ableton", "fl studio", "pro tools",  "traktor", "rekordbox",
                                                               "serato",  "reaper",    "samples",    "loops"};
// Matched as plain substrings anywhere in the lower-cased path, file name included.
constexpr std::array<std::string_view, 3> recording_path_words{"audio hijack", "piezo", "quicktime"};
constexpr std::array<std::string_view, 5> recording_stem_words{"recording", "input device", "untitled", "voice memo", "voicememo"};

bool is_digit(char ch) noexcept { return ch >= '0' && ch <= '9'; }
// ASCII only: UTF-8 bytes of accented letters count as non-word, so "écopy" still counts as a
// whole-word "copy".
bool is_word_byte(char ch) noexcept { return is_digit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) noexcept {
    return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// Needs a slash on both sides, so a keyword that is the path's first component or its final file
// name never matches.
bool in_folder_named(std::string_view lower_path, std::string_view keyword) {
    std::string needle;
    needle.reserve(keyword.size() + 2);
    needle += '/';
    needle += keyword;
    needle += '/';
    return lower_path.find(needle) != std::string_view::npos;
}

/// " - " with text on both sides.
bool has_inner_separator(std::string_view lower_stem) noexcept {
    // Searching from 1 skips a leading separator, and pos + 3 < size demands text after it: "a -
    // b" finds pos 1, 4 < 5, true; " - x" and "x - " are false.
    for (auto pos = lower_stem.find(" - ", 1); pos != std::string_view::npos; pos = lower_stem.find(" - ", pos + 1)) {
        if (pos + 3 < lower_stem.size()) return true;
    }
    return false;
}

bool copy_as_whole_word(std::string_view lower_name) noexcept {
    // Each occurrence is tested, so "copycat copy" fails on the first and succeeds on the second;
    // "copycat" alone is false.
    for (auto pos = lower_name.find("copy"); pos != std::string_view::npos; pos = lower_name.find("copy", pos + 1)) {
        const bool start_ok = pos == 0 || !is_word_byte(lower_name[pos - 1]);
        const bool end_ok = pos + 4 == lower_name.size() || !is_word_byte(lower_name[pos + 4]);
        if (start_ok && end_ok) return true;
    }
    return false;
}

bool has_number_in_parentheses(std::string_view lower_name) noexcept {
    for (auto pos = lower_name.find('('); pos != std::string_view::npos; pos = lower_name.find('(', pos + 1)) {
        std::size_t end = pos + 1;
        while (end < lower_name.size() && is_digit(lower_name[end])) ++end;
        // Needs at least one digit and a closing ")": "(12)" is true, "()" and "(2" are false.
        if (end > pos + 1 && end < lower_name.size() && lower_name[end] == ')') return true;
    }
    return false;
}

/// Proleptic Gregorian year (UTC) of a positive Unix time; nothing beyond the 32-bit range.
std::optional<std::int32_t> utc_year(std::int64_t seconds) noexcept {
    // Days to civil date, counting in 400-year eras from 0000-03-01.
    const std::int64_t days = seconds / 86400 + 719468;
    // Worked through for seconds 0: days 719468, era 4, day_of_era 135080, year_of_era 369,
    // day_of_year 306, month_index 10 (January), so year = 369 + 1600 + 1 = 1970.
    const std::int64_t era = days / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 = March
    // Month indexes 10 and 11 are January and February, which belong to the next civil year.
    const std::int64_t year = year_of_era + era * 400 + (month_index >= 10 ? 1 : 0);
    if (year > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(year);
}

bool is_utf8_boundary(std::string_view text, std::size_t pos) noexcept {
    // A position at or past the end counts as a boundary; otherwise any byte not of the form
    // 10xxxxxx starts a character.
    return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

}  // namespace

std::optional<MediaKind> media_kind(std::string_view lower_extension) noexcept {
    if (std::ranges::find(video_extensions, lower_extension) != video_extensions.end()) return MediaKind::video;
    if (std::ranges::find(audio_extensions, lower_extension) != audio_extensions.end()) return MediaKind::audio;
    return std::nullopt;
}

std::string_view category_name(Category category) noexcept {
    switch (category) {
        case Category::music: return "music";
        case Category::recording: return "recording";
        case Category::production: return "production";
        case Category::rip: return "rip";
        case Category::video: return "video";
        case Category::unsorted: return "unsorted";
    }
    return "unsorted";
}

Category category_of(MediaKind kind, std::string_view path, std::string_view stem, const std::optional<CommonTags>& tags) {
    // Rule order matters: video wins regardless of path, production folders beat recording words,
    // and tags only count once no recording sign is found.
    if (kind == MediaKind::video) return Category::video;
    const std::string lower_path = shared::unicode_lower(path);
    if (std::ranges::any_of(production_keywords, [&](std::string_view k) { return in_folder_named(lower_path, k); })) {
        return Category::production;
    }
    if (contains_any(lower_path, recording_path_words)) return Category::recording;
    const std::string lower_stem = shared::unicode_lower(stem);
    if (contains_any(lower_stem, recording_stem_words) || starts_with_timestamp(lower_stem)) return Category::recording;
    // Music needs a non-empty title plus an artist or album artist; whitespace-only fields count
    // as present here.
    if (tags && (!tags->artist.empty() || !tags->album_artist.empty()) && !tags->title.empty()) return Category::music;
    if (has_inner_separator(lower_stem)) return Category::rip;
    return Category::unsorted;
}

bool starts_with_timestamp(std::string_view text) noexcept {
    // Eleven is the shortest match, eight digits plus three; "20240131 1530" sets start 9 and
    // finds a run of 4.
    if (text.size() < 11) return false;
    if (!std::all_of(text.begin(), text.begin() + 8, is_digit)) return false;
    std::size_t start = 8;
    if (text[8] == ' ' || text[8] == '-' || text[8] == '_') start = 9;
    std::size_t end = start;
    while (end < text.size() && is_digit(text[end])) ++end;
    const std::size_t run = end - start;
    // Longer runs fail, so "2024013115301" (run of 5 from byte 8) is not a timestamp.
    return run == 3 || run == 4;
}

bool dup_marker(std::string_view file_name) {
    const std::string lower = shared::unicode_lower(file_name);
    return lower.find("duplicate") != std::string::npos || copy_as_whole_word(lower) || has_number_in_parentheses(lower);
}

std::optional<std::int32_t> parse_year(std::string_view text) noexcept {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // parse_u64 takes a "+" of its own, which would let "-+1" through.
    if (text.empty() || text.front() == '+') return std::nullopt;
    const auto magnitude = shared::parse_u64(text);
    // The extra unit on the negative side admits INT32_MIN, "-2147483648".
    if (!magnitude || *magnitude > (negative ? 2147483648ull : 2147483647ull)) return std::nullopt;
    const auto value = static_cast<std::int64_t>(*magnitude);
    // Negating in 64 bits avoids overflowing when the magnitude is 2147483648.
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<std::int32_t> year_from_recording_date(std::string_view date) noexcept {
    // Refuses to cut a multi-byte character at byte 4; "2024-05-01" yields 2024.
    if (date.size() < 4 || !is_utf8_boundary(date, 4)) return std::nullopt;
    return parse_year(date.substr(0, 4));
}

std::optional<std::int32_t> year_of(const std::optional<CommonTags>& tags, std::optional<std::int64_t> mtime_seconds) noexcept {
    if (tags && tags->year) return tags->year;
    // Zero or negative times give nothing, so utc_year only ever sees positive seconds.
    if (!mtime_seconds || *mtime_seconds < 1) return std::nullopt;
    return utc_year(*mtime_seconds);
}

DisplayFields display_fields(const std::optional<CommonTags>& tags) {
    if (!tags) return {};
    // The choice is made before trimming, so a whitespace-only artist is still chosen over the
    // album artist and ends up empty.
    const std::string_view artist = tags->artist.empty() ? tags->album_artist : tags->artist;
    return DisplayFields{std::string(shared::trim(artist)), std::string(shared::trim(tags->album)), std::string(shared::trim(tags->title))};
}

std::string sample_label(std::string_view artist, std::string_view title, std::string_view file_name) {
    if (title.empty()) return std::string(file_name);
    if (artist.empty()) return std::string(title);
    std::string label;
    // Five extra bytes cover the two spaces and the three-byte UTF-8 dash appended below.
    label.reserve(artist.size() + title.size() + 5);
    label.append(artist).append(" \xE2\x80\x94 ").append(title);
    return label;
}

}  // namespace media_organize
