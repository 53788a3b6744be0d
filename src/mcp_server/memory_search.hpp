#pragma once

#include "brain_store/brain_store.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mcp_server {

/// Appends `text` folded for matching regardless of case: each code point lower-cased as
/// `shared::unicode_lower` does it, and the word-final sigma ς taken as σ (the two differ only
/// by where the letter stands, which a part of a word cannot know). Bytes that are not UTF-8
/// fold to U+FFFD.
void fold_append(std::string& out, std::string_view text);

[[nodiscard]] std::string fold(std::string_view text);

/// The byte offset in `text` of the code point whose folded form covers byte `folded_offset`
/// of `fold(text)` (the text's size when it lies past the end).
[[nodiscard]] std::size_t unfolded_offset(std::string_view text, std::size_t folded_offset);

/// Longest query taken, in characters, and most words in it.
inline constexpr std::size_t query_char_limit = 1'000;
inline constexpr std::size_t query_word_limit = 32;
/// Characters of content a hit shows around its first match.
inline constexpr std::size_t snippet_char_limit = 240;
/// How much of the content before the first match a snippet shows.
inline constexpr std::size_t snippet_lead_chars = 60;
/// Ids longer than this are not served: no memory the extension or this server files has one,
/// and one could not be given back within a reply.
inline constexpr std::size_t id_byte_limit = 1'000;
/// Characters of a saved time shown (a real one has 24; a row may hold anything there).
inline constexpr std::size_t time_char_limit = 64;

/// A query's words: split at Unicode white space, folded (`fold`), repeats dropped.
struct SearchQuery {
    std::vector<std::string> words;
};

/// The words of `text`; an error when there are none, or more than the limits allow.
[[nodiscard]] std::expected<SearchQuery, std::string> parse_query(std::string_view text);

/// A hit's place in the order of results: more of the query's words in its title first, then
/// more of them in its tags, then the newest, then by id, so that the order is total and a
/// cursor can name a place in it. (A hit holds every word somewhere: in its title, its tags
/// or its content.)
struct Rank {
    std::uint32_t title_words = 0;
    std::uint32_t tag_words = 0;
    std::string created_at;
    std::string id;

    bool operator==(const Rank&) const = default;
};

/// Whether `a` comes before `b` in the results.
[[nodiscard]] bool ranks_before(const Rank& a, const Rank& b);

struct SearchHit {
    Rank rank;
    std::string title;
    std::vector<std::string> tags;
    std::string snippet;
};

/// The memories that hold every word of `query` (in the title, a tag or the content, in any
/// case; ids within `id_byte_limit`), best first, from the first that ranks after `after` on; at most `count` of them.
[[nodiscard]] std::vector<SearchHit> search(std::span<const brain_store::MemoryRows> memories, const SearchQuery& query,
                                            const std::optional<Rank>& after, std::size_t count);

/// Up to `snippet_char_limit` characters of `content` (runs of white space as one space),
/// starting a little before the first place where a word of `query` occurs (from the start
/// when none does), with "…" where it was cut.
[[nodiscard]] std::string snippet(std::string_view content, const SearchQuery& query);

/// A text cut to `limit` characters (Unicode scalar values), with "…" in place of the rest.
[[nodiscard]] std::string cut_chars(std::string_view text, std::size_t limit);

/// An opaque text naming the place after `last` in the results of `query`, and back.
[[nodiscard]] std::string encode_cursor(const Rank& last, const SearchQuery& query);
[[nodiscard]] std::expected<Rank, std::string> decode_cursor(std::string_view cursor, const SearchQuery& query);

}  // namespace mcp_server
