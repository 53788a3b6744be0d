#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media_organize {

enum class MediaKind { audio, video };

/// Whether a lower-cased extension is one of the media extensions, and of which kind.
/// File content is never inspected for this.
[[nodiscard]] std::optional<MediaKind> media_kind(std::string_view lower_extension) noexcept;

/// The tag fields read from one audio file (texts as the tag holds them, untrimmed).
struct CommonTags {
    std::string artist;
    std::string album_artist;
    std::string album;
    std::string title;
    std::optional<std::uint32_t> track;
    std::optional<std::int32_t> year;
};

enum class Category { music, recording, production, rip, video, unsorted };
inline constexpr std::array all_categories{Category::music, Category::recording, Category::production,
                                           Category::rip,   Category::video,     Category::unsorted};
[[nodiscard]] std::string_view category_name(Category category) noexcept;

/// The category of a media file from its kind, its whole path (UTF-8), its file stem and its
/// tags; the first rule that holds decides.
[[nodiscard]] Category category_of(MediaKind kind, std::string_view path, std::string_view stem, const std::optional<CommonTags>& tags);

/// True for names that begin like "20240131 1530": eight digits, an optional separator
/// (space, "-" or "_"), then a run of exactly three or four digits.
[[nodiscard]] bool starts_with_timestamp(std::string_view text) noexcept;

/// True for file names that look like a copy of another file: "duplicate", "copy" as a whole
/// word, or a number in parentheses such as "(2)".
[[nodiscard]] bool dup_marker(std::string_view file_name);

/// A year written as a whole signed decimal number: an optional "+" or "-", then digits only,
/// within the signed 32-bit range.
[[nodiscard]] std::optional<std::int32_t> parse_year(std::string_view text) noexcept;

/// The year in a recording date: its first four bytes as a signed decimal number (optional
/// sign, then digits only), when they form whole characters.
[[nodiscard]] std::optional<std::int32_t> year_from_recording_date(std::string_view date) noexcept;

/// The year of a file: its tag year, else the UTC calendar year of its modification time
/// (seconds since the epoch) when that lies at least one second after the epoch.
[[nodiscard]] std::optional<std::int32_t> year_of(const std::optional<CommonTags>& tags,
                                                  std::optional<std::int64_t> mtime_seconds) noexcept;

/// What a record shows: the artist (else album artist), album and title, trimmed.
struct DisplayFields {
    std::string artist;
    std::string album;
    std::string title;
};
[[nodiscard]] DisplayFields display_fields(const std::optional<CommonTags>& tags);

/// "Artist — Title", the title alone without an artist, or the file name without a title.
[[nodiscard]] std::string sample_label(std::string_view artist, std::string_view title, std::string_view file_name);

}  // namespace media_organize
