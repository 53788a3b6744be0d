// search_brain, read_memory and recent_memories: the tools that read the brain store. Each
// reads the memories through the store's typed read and answers a value (and its text) sized
// to stay within `reply_char_limit`.
#include "mcp_server/read_tools.hpp"

#include "brain_store/brain_store.hpp"
#include "mcp_server/memory_search.hpp"
#include "brain_store/row_text.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <limits>

namespace mcp_server {
namespace {

using brain_store::string_member;
using brain_store::string_elements;

using shared::Json;

/// The longest a character is written in JSON: \u001f.
constexpr std::size_t longest_escape = 6;
static_assert((id_byte_limit + read_title_chars + read_tag_count * (read_tag_chars + 3) + time_char_limit + 1'000) * longest_escape <
              value_char_limit);

std::size_t json_size(const Json& value) { return shared::dump_compact(value).value_or(std::string()).size(); }

/// The `limit` argument: absent gives the default; anything but a whole number in range is an error.
std::expected<std::size_t, std::string> count_argument(const Json& arguments) {
    const Json* given = shared::member(arguments, "limit");
    if (given == nullptr) return default_result_count;
    const auto value = shared::integer_member<std::int64_t>(arguments, "limit");
    if (!value || *value < 1 || static_cast<std::size_t>(*value) > max_result_count) {
        return std::unexpected(fmt::format("'limit' must be a whole number from 1 to {}", max_result_count));
    }
    return static_cast<std::size_t>(*value);
}

Json listed_tags(const std::vector<std::string>& tags) {
    Json out = Json::array();
    for (std::size_t i = 0; i < tags.size() && i < listed_tag_count; ++i) out.push_back(cut_chars(tags[i], listed_tag_chars));
    return out;
}

Json string_schema(const char* description) { return Json{{"type", "string"}, {"description", description}}; }
Json tags_schema() { return Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "The memory's tags."}}; }
Json limit_schema(const char* description) {
    return Json{{"type", "integer"}, {"minimum", 1}, {"maximum", max_result_count}, {"description", description}};
}

}  // namespace

Json search_input_schema() {
    return Json{{"type", "object"},
                {"required", Json::array({"query"})},
                {"properties",
                 {{"query", string_schema("Words to find, all of them, in any case (for example: tokyo trip budget).")},
                  {"limit", limit_schema("Most hits to return (default 10).")},
                  {"cursor", string_schema("nextCursor of an earlier call with the same query, for the hits after those.")}}}};
}

Json search_output_schema() {
    const Json hit = {{"type", "object"},
                      {"required", Json::array({"id", "title", "created_at", "tags", "snippet"})},
                      {"properties",
                       {{"id", string_schema("The memory's id, for read_memory.")},
                        {"title", string_schema("The memory's title (a long one is cut).")},
                        {"created_at", string_schema("When it was saved (RFC 3339, UTC).")},
                        {"tags", tags_schema()},
                        {"snippet", string_schema("Content around the first match.")}}}};
    return Json{{"type", "object"},
                {"required", Json::array({"hits"})},
                {"properties",
                 {{"hits", {{"type", "array"}, {"items", hit}}},
                  {"nextCursor", string_schema("Present when more hits remain: pass it as cursor, with the same query.")}}}};
}

ToolOutcome search_brain(const Json& arguments) {
    const auto fail = [](const std::string& why) { return ToolOutcome::failure(fmt::format("Search failed: {}", why)); };
    const std::string* text = shared::text_member(arguments, "query");
    if (text == nullptr) return fail("missing 'query'");
    auto query = parse_query(*text);
    if (!query) return fail(query.error());
    const auto count = count_argument(arguments);
    if (!count) return fail(count.error());
    std::optional<Rank> after;
    if (const Json* cursor = shared::member(arguments, "cursor"); cursor != nullptr) {
        if (!cursor->is_string()) return fail("'cursor' must be a text");
        auto place = decode_cursor(cursor->get_ref<const std::string&>(), *query);
        if (!place) return fail(place.error());
        after = std::move(*place);
    }

    std::vector<SearchHit> hits;
    // One more than asked for tells whether a next page exists.
    auto read = brain_store::read_memories(
        brain_store::MemoryParts::items_and_content,
        [&](std::span<const brain_store::MemoryRows> memories) { hits = search(memories, *query, after, *count + 1); });
    if (!read.result) return fail(read.result.error());

    Json listed = Json::array();
    std::size_t size = json_size(Json{{"hits", Json::array()}});
    std::size_t shown = 0;
    for (; shown < hits.size() && shown < *count; ++shown) {
        const SearchHit& hit = hits[shown];
        Json entry = {{"id", hit.rank.id},
                      {"title", cut_chars(hit.title, listed_title_chars)},
                      {"created_at", hit.rank.created_at},
                      {"tags", listed_tags(hit.tags)},
                      {"snippet", hit.snippet}};
        // Room for this hit, and for the cursor that would follow it.
        const std::size_t cursor_room = 16 + encode_cursor(hit.rank, *query).size();
        const std::size_t grown = size + json_size(entry) + 1;
        if (grown + cursor_room > value_char_limit && shown > 0) break;
        size = grown;
        listed.push_back(std::move(entry));
    }
    Json value = {{"hits", std::move(listed)}};
    if (shown < hits.size()) value["nextCursor"] = encode_cursor(hits[shown - 1].rank, *query);
    return ToolOutcome::value(std::move(value), std::move(read.index_job));
}

Json read_input_schema() {
    return Json{{"type", "object"},
                {"required", Json::array({"id"})},
                {"properties",
                 {{"id", string_schema("The memory's id, as search_brain or recent_memories gave it.")},
                  {"offset",
                   {{"type", "integer"},
                    {"minimum", 0},
                    {"description", "Where in the content to start, in characters: nextOffset of the part before (default 0)."}}}}}};
}

Json read_output_schema() {
    const Json integer = {{"type", "integer"}, {"minimum", 0}};
    return Json{{"type", "object"},
                {"required", Json::array({"id", "title", "created_at", "tags", "content", "offset", "content_chars"})},
                {"properties",
                 {{"id", string_schema("The memory's id.")},
                  {"title", string_schema("The memory's title.")},
                  {"created_at", string_schema("When it was saved (RFC 3339, UTC).")},
                  {"tags", tags_schema()},
                  {"content", string_schema("The content (Markdown), or the part of it from offset on.")},
                  {"offset", integer},
                  {"content_chars", integer},
                  {"nextOffset", integer}}}};
}

ToolOutcome read_memory(const Json& arguments) {
    const auto fail = [](const std::string& why) { return ToolOutcome::failure(fmt::format("Read failed: {}", why)); };
    const std::string* id = shared::text_member(arguments, "id");
    if (id == nullptr || id->empty()) return fail("missing 'id'");
    std::size_t offset = 0;
    if (shared::member(arguments, "offset") != nullptr) {
        const auto given = shared::integer_member<std::int64_t>(arguments, "offset");
        if (!given || *given < 0) return fail("'offset' must be a whole number, 0 or more");
        offset = static_cast<std::size_t>(*given);
    }
    if (id->size() > id_byte_limit) return fail(fmt::format("no memory has the id \"{}\"", cut_chars(*id, 100)));

    std::optional<Json> value;
    std::string content;
    auto read = brain_store::read_memories(
        brain_store::MemoryParts::items_and_content,
        [&](std::span<const brain_store::MemoryRows> memories) {
            if (memories.empty()) return;
            const auto& memory = memories.front();
            // Bounded so that, whatever the row holds, a part always has room for content.
            value = Json{{"id", std::string(memory.id)},
                         {"title", cut_chars(string_member(memory.item, "title"), read_title_chars)},
                         {"created_at", cut_chars(string_member(memory.item, "created_at"), time_char_limit)},
                         {"tags", Json::array()}};
            const auto tags = string_elements(memory.item, "tags");
            for (std::size_t i = 0; i < tags.size() && i < read_tag_count; ++i)
                (*value)["tags"].push_back(cut_chars(tags[i], read_tag_chars));
            string_member(memory.content, "content", content);
        },
        *id);
    if (!read.result) return fail(read.result.error());
    // The index job is the caller's, whatever this answers.
    const auto answer = [&](ToolOutcome outcome) {
        outcome.index_job = std::move(read.index_job);
        return outcome;
    };
    if (!value) return answer(fail(fmt::format("no memory has the id \"{}\"", *id)));

    // Characters are Unicode scalar values; the part is measured as it is written in the reply.
    std::size_t chars = 0, begin = content.size();
    for (std::size_t pos = 0; pos < content.size(); ++chars) {
        if (chars == offset) begin = pos;
        pos += std::max<std::size_t>(1, shared::utf8_sequence_length(content, pos));
    }
    if (offset == chars) begin = content.size();
    if (offset > chars) return answer(fail(fmt::format("'offset' {} is past the end of the content ({} characters)", offset, chars)));
    (*value)["offset"] = offset;
    (*value)["content_chars"] = chars;
    (*value)["content"] = "";
    (*value)["nextOffset"] = chars;
    const std::size_t fixed = json_size(*value);
    const std::size_t room = fixed < value_char_limit ? value_char_limit - fixed : 0;
    std::size_t written = 0, end = begin, taken = 0;
    while (end < content.size()) {
        const auto c = static_cast<unsigned char>(content[end]);
        const std::size_t length = std::max<std::size_t>(1, shared::utf8_sequence_length(content, end));
        const std::size_t cost = c == '"' || c == '\\' ? 2
                                 : c < 0x20            ? (c == '\n' || c == '\t' || c == '\r' || c == '\b' || c == '\f' ? 2 : 6)
                                                       : length;
        if (written + cost > room) break;
        written += cost;
        end += length;
        ++taken;
    }
    (*value)["content"] = content.substr(begin, end - begin);
    if (end < content.size()) {
        (*value)["nextOffset"] = offset + taken;
    } else {
        value->erase("nextOffset");
    }
    return answer(ToolOutcome::value(std::move(*value)));
}

Json recent_input_schema() {
    return Json{{"type", "object"}, {"properties", {{"limit", limit_schema("How many memories to list (default 10).")}}}};
}

Json recent_output_schema() {
    const Json memory = {{"type", "object"},
                         {"required", Json::array({"id", "title", "created_at", "tags", "abstract"})},
                         {"properties",
                          {{"id", string_schema("The memory's id, for read_memory.")},
                           {"title", string_schema("The memory's title (a long one is cut).")},
                           {"created_at", string_schema("When it was saved (RFC 3339, UTC).")},
                           {"tags", tags_schema()},
                           {"abstract", string_schema("A one-line summary.")}}}};
    return Json{{"type", "object"},
                {"required", Json::array({"memories"})},
                {"properties", {{"memories", {{"type", "array"}, {"items", memory}}}}}};
}

ToolOutcome recent_memories(const Json& arguments) {
    const auto fail = [](const std::string& why) { return ToolOutcome::failure(fmt::format("Listing failed: {}", why)); };
    const auto count = count_argument(arguments);
    if (!count) return fail(count.error());

    // Newest first by the saved time as listed (cut as it is shown), then by id; a memory
    // whose id no read could take is not listed. Only the `count` newest so far are kept (a
    // heap whose top is the oldest of them), so a large store costs no list of all its rows.
    const auto newest = [&](const brain_store::EachMemoryTime& each_memory) {
        struct Dated {
            std::string_view created_at;
            std::string_view id;
        };
        const auto newest_first = [](const Dated& a, const Dated& b) {
            if (a.created_at != b.created_at) return a.created_at > b.created_at;
            return a.id > b.id;
        };
        std::vector<Dated> kept;
        kept.reserve(*count);
        std::deque<std::string> cut;
        each_memory([&](const brain_store::MemoryTime& memory) {
            if (memory.id.size() > id_byte_limit) return;
            std::string_view created_at = memory.saved_at;
            if (created_at.size() > time_char_limit) created_at = cut.emplace_back(cut_chars(created_at, time_char_limit));
            const Dated candidate{created_at, memory.id};
            if (kept.size() < *count) {
                kept.push_back(candidate);
                std::ranges::push_heap(kept, newest_first);
            } else if (newest_first(candidate, kept.front())) {
                std::ranges::pop_heap(kept, newest_first);
                kept.back() = candidate;
                std::ranges::push_heap(kept, newest_first);
            }
        });
        std::ranges::sort_heap(kept, newest_first);
        std::vector<std::string_view> chosen(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) chosen[i] = kept[i].id;
        return chosen;
    };
    Json listed = Json::array();
    const auto list = [&](std::span<const brain_store::MemoryRows> memories) {
        std::size_t size = json_size(Json{{"memories", Json::array()}});
        for (const auto& memory : memories) {
            Json entry = {{"id", std::string(memory.id)},
                          {"title", cut_chars(string_member(memory.item, "title"), listed_title_chars)},
                          {"created_at", cut_chars(string_member(memory.item, "created_at"), time_char_limit)},
                          {"tags", listed_tags(string_elements(memory.item, "tags"))},
                          {"abstract", cut_chars(string_member(memory.item, "abstract"), listed_abstract_chars)}};
            const std::size_t grown = size + json_size(entry) + 1;
            if (grown > value_char_limit) break;
            size = grown;
            listed.push_back(std::move(entry));
        }
    };
    auto read = brain_store::read_chosen_memories(brain_store::MemoryParts::items, newest, list);
    if (!read.result) return fail(read.result.error());
    return ToolOutcome::value(Json{{"memories", std::move(listed)}}, std::move(read.index_job));
}

}  // namespace mcp_server
