// search_brain's matching and ranking, over the memories as the store file holds them. Every
// memory is looked at once: its title and tags first, its content only when a word is still
// missing, and a hit's title, tags and snippet are built only when it ranks among the best.
#include "mcp_server/memory_search.hpp"

#include "brain_store/row_text.hpp"
#include "shared/json/json.hpp"
#include "shared/text.hpp"
#include "shared/unicode_lower.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace mcp_server {
namespace {

using brain_store::decode_string;
using brain_store::member_text;
using brain_store::string_member;
using brain_store::string_elements;
using brain_store::for_each_element;

constexpr char32_t final_sigma = 0x3C2, small_sigma = 0x3C3;

constexpr std::array<char, 128> ascii_lower = [] {
    std::array<char, 128> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return table;
}();

/// Folds the code point at `pos` (not ASCII) and advances past it.
void fold_code_point(std::string& out, std::string_view text, std::size_t& pos) {
    if (shared::utf8_sequence_length(text, pos) == 0) {
        shared::append_utf8(out, 0xFFFD);
        ++pos;
        return;
    }
    const char32_t c = shared::next_code_point(text, pos);
    if (c == final_sigma) {
        shared::append_utf8(out, small_sigma);
    } else {
        shared::append_lower(out, c);
    }
}

/// The first place in `folded` where a word of the query occurs, or npos.
std::size_t first_match(std::string_view folded, const SearchQuery& query) {
    std::size_t first = std::string_view::npos;
    for (const auto& word : query.words) first = std::min(first, folded.find(word));
    return first;
}

std::string snippet_from(std::string_view content, std::string_view folded, const SearchQuery& query) {
    const std::size_t match = first_match(folded, query);
    std::size_t begin = match == std::string_view::npos ? 0 : unfolded_offset(content, match);
    // Back up a little, so the match is seen in its sentence.
    for (std::size_t lead = 0; begin > 0 && lead < snippet_lead_chars; ++lead) {
        do --begin;
        while (begin > 0 && (static_cast<unsigned char>(content[begin]) & 0xC0) == 0x80);
    }
    std::string out = begin > 0 ? "\u2026" : "";
    std::size_t chars = 0;
    bool space = false;
    std::size_t pos = begin;
    while (pos < content.size() && chars < snippet_char_limit) {
        const std::size_t start = pos;
        if (shared::is_unicode_space(shared::next_code_point(content, pos))) {
            space = true;
            continue;
        }
        if (space && chars > 0) {
            out += ' ';
            if (++chars == snippet_char_limit) break;
        }
        space = false;
        out.append(content.substr(start, pos - start));
        ++chars;
    }
    if (!shared::trim(content.substr(std::min(pos, content.size()))).empty()) out += "\u2026";
    return out;
}

/// Fingerprint of a query's words, so that a cursor is not followed into another query's
/// results. Their order does not change the results, so it does not change the fingerprint.
std::string fingerprint(const SearchQuery& query) {
    std::vector<std::string_view> words(query.words.begin(), query.words.end());
    std::ranges::sort(words);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto word : words) {
        for (const char c : word) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        hash = (hash ^ 0xFFu) * 0x100000001b3ULL;
    }
    return fmt::format("{:016x}", hash);
}

constexpr std::string_view base64url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(std::string_view bytes) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += base64url_alphabet[(bits >> held) & 0x3F];
        }
    }
    if (held > 0) out += base64url_alphabet[(bits << (6 - held)) & 0x3F];
    return out;
}

std::optional<std::string> from_base64url(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const auto value = base64url_alphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

}  // namespace

std::expected<SearchQuery, std::string> parse_query(std::string_view text) {
    std::size_t chars = 0;
    for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars > query_char_limit) return std::unexpected(fmt::format("the query is longer than {} characters", query_char_limit));
    SearchQuery query;
    // `next` reads the code point at `pos` without moving past it unless asked.
    const auto space_at = [&](std::size_t pos, std::size_t& next) {
        next = pos;
        return shared::is_unicode_space(shared::next_code_point(text, next));
    };
    std::size_t pos = 0, next = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        while (pos < text.size() && !space_at(pos, next)) pos = next;
        if (pos > start) {
            auto word = fold(text.substr(start, pos - start));
            if (std::ranges::find(query.words, word) == query.words.end()) query.words.push_back(std::move(word));
        }
        while (pos < text.size() && space_at(pos, next)) pos = next;
    }
    if (query.words.empty()) return std::unexpected(std::string("the query has no words"));
    if (query.words.size() > query_word_limit) return std::unexpected(fmt::format("the query has more than {} words", query_word_limit));
    return query;
}

bool ranks_before(const Rank& a, const Rank& b) {
    if (a.title_words != b.title_words) return a.title_words > b.title_words;
    if (a.tag_words != b.tag_words) return a.tag_words > b.tag_words;
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.id > b.id;
}

std::vector<SearchHit> search(std::span<const brain_store::MemoryRows> memories, const SearchQuery& query, const std::optional<Rank>& after,
                              std::size_t count) {
    // The best `count` hits so far, as a heap with the one that ranks last on top.
    std::vector<SearchHit> best;
    const auto heap_order = [](const SearchHit& a, const SearchHit& b) { return ranks_before(a.rank, b.rank); };
    std::string text, folded_title, folded_tags, content, folded_content;
    std::vector<bool> in_title(query.words.size()), in_tags(query.words.size());
    Rank rank;
    for (const auto& memory : memories) {
        if (count == 0) break;
        if (memory.id.size() > id_byte_limit) continue;
        string_member(memory.item, "title", text);
        folded_title.clear();
        fold_append(folded_title, text);
        folded_tags.clear();
        if (const auto tags = member_text(memory.item, "tags")) {
            (void)for_each_element(*tags, [&](std::string_view tag) {
                if (!decode_string(tag, text)) return;
                fold_append(folded_tags, text);
                folded_tags += '\n';  // no word holds a line break: none matches across two tags
            });
        }
        rank.title_words = rank.tag_words = 0;
        bool content_needed = false;
        for (std::size_t i = 0; i < query.words.size(); ++i) {
            in_title[i] = folded_title.find(query.words[i]) != std::string::npos;
            in_tags[i] = folded_tags.find(query.words[i]) != std::string::npos;
            rank.title_words += in_title[i];
            rank.tag_words += in_tags[i];
            content_needed = content_needed || (!in_title[i] && !in_tags[i]);
        }
        bool content_read = false;
        const auto read_content = [&] {
            string_member(memory.content, "content", content);
            folded_content.clear();
            fold_append(folded_content, content);
            content_read = true;
        };
        if (content_needed) {
            read_content();
            bool all = true;
            for (std::size_t i = 0; i < query.words.size() && all; ++i) {
                all = in_title[i] || in_tags[i] || folded_content.find(query.words[i]) != std::string::npos;
            }
            if (!all) continue;
        }
        string_member(memory.item, "created_at", rank.created_at);
        if (rank.created_at.size() > time_char_limit) rank.created_at = cut_chars(rank.created_at, time_char_limit);
        rank.id.assign(memory.id);
        if (after && !ranks_before(*after, rank)) continue;
        if (best.size() == count && !ranks_before(rank, best.front().rank)) continue;
        if (!content_read) read_content();
        SearchHit hit{rank, string_member(memory.item, "title"), string_elements(memory.item, "tags"),
                      snippet_from(content, folded_content, query)};
        best.push_back(std::move(hit));
        std::ranges::push_heap(best, heap_order);
        if (best.size() > count) {
            std::ranges::pop_heap(best, heap_order);
            best.pop_back();
        }
    }
    std::ranges::sort_heap(best, heap_order);
    return best;
}

std::string snippet(std::string_view content, const SearchQuery& query) { return snippet_from(content, fold(content), query); }

std::string cut_chars(std::string_view text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (chars == limit) return std::string(text.substr(0, pos)) + "\u2026";
        (void)shared::next_code_point(text, pos);
        ++chars;
    }
    return std::string(text);
}

std::string encode_cursor(const Rank& last, const SearchQuery& query) {
    const shared::Json place = shared::Json::array({1, last.title_words, last.tag_words, last.created_at, last.id, fingerprint(query)});
    return base64url(shared::dump_compact(place).value_or("[]"));
}

std::expected<Rank, std::string> decode_cursor(std::string_view cursor, const SearchQuery& query) {
    const std::string invalid = "the cursor is not one this search gave; start again without it";
    const auto bytes = from_base64url(cursor);
    if (!bytes || !shared::is_valid_utf8(*bytes)) return std::unexpected(invalid);
    const auto place = shared::parse_json(*bytes);
    const auto word_count = [&](std::size_t i) {
        return (*place)[i].is_number_unsigned() && (*place)[i].get<std::uint64_t>() <= query_word_limit;
    };
    if (!place || !place->is_array() || place->size() != 6 || (*place)[0] != 1 || !word_count(1) || !word_count(2) ||
        !(*place)[3].is_string() || !(*place)[4].is_string() || !(*place)[5].is_string()) {
        return std::unexpected(invalid);
    }
    if ((*place)[5].get<std::string>() != fingerprint(query)) {
        return std::unexpected(std::string("the cursor belongs to another query; pass it with the query it came with"));
    }
    return Rank{(*place)[1].get<std::uint32_t>(), (*place)[2].get<std::uint32_t>(), (*place)[3].get<std::string>(),
                (*place)[4].get<std::string>()};
}

void fold_append(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Most text is ASCII: runs of it fold byte by byte through a table.
        const std::size_t run_start = pos;
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
        if (pos > run_start) {
            const std::size_t at = out.size();
            out.resize(at + (pos - run_start));
            for (std::size_t i = run_start; i < pos; ++i) out[at + (i - run_start)] = ascii_lower[static_cast<unsigned char>(text[i])];
        }
        if (pos < text.size()) fold_code_point(out, text, pos);
    }
}

std::string fold(std::string_view text) {
    std::string out;
    fold_append(out, text);
    return out;
}

std::size_t unfolded_offset(std::string_view text, std::size_t folded_offset) {
    std::size_t folded = 0;
    std::string piece;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            ++folded;
        } else {
            piece.clear();
            fold_code_point(piece, text, pos);
            folded += piece.size();
        }
        if (folded > folded_offset) return start;
    }
    return text.size();
}

}  // namespace mcp_server
