#include "mcp_server/save_chat.hpp"

#include "brain_store/brain_store.hpp"
#include "brain_store/row_text.hpp"
#include "mcp_server/uuid7.hpp"
#include "shared/peers.hpp"
#include "shared/text.hpp"
#include "shared/time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <chrono>

namespace mcp_server {
namespace {

using brain_store::string_member;

using shared::Json;

constexpr std::size_t abstract_limit = 280;

/// What a one-row "brainPull" reply adds around the row: the envelope, the store's name and
/// the largest id, with room to spare.
constexpr std::size_t pull_reply_overhead = 128;

/// The extension receives every row through a bridge reply, which cannot pass the browser's
/// message limit; a row that could never be delivered is refused rather than stored.
std::expected<void, std::string> deliverable(const Json& item, const Json& item_content) {
    const std::size_t largest = std::max(shared::dump_compact(item).value_or(std::string()).size(),
                                         shared::dump_compact(item_content).value_or(std::string()).size());
    if (largest + pull_reply_overhead <= shared::browser_message_limit) return {};
    return std::unexpected(
        fmt::format("this memory would be {} bytes, more than the {} bytes the browser extension can receive in one message; "
                    "save a shorter portion of the chat",
                    largest, shared::browser_message_limit - pull_reply_overhead));
}

/// The id of a memory already holding this title (trimmed as a new one is) and exactly this
/// content, whoever filed it: saving it again would only file a copy.
std::optional<std::string> same_memory(std::span<const brain_store::MemoryRows> memories, std::string_view title,
                                       std::string_view content) {
    std::string text;
    for (const auto& memory : memories) {
        string_member(memory.item, "title", text);
        if (shared::trim(text) != title) continue;
        string_member(memory.content, "content", text);
        if (text == content && !memory.content.empty()) return std::string(memory.id);
    }
    return std::nullopt;
}

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

std::string derive_abstract(std::string_view content) {
    std::string joined;
    std::size_t chars = 0;
    std::size_t cut = std::string::npos;  // byte length of the first 279 characters
    bool pending_space = false;
    for (std::size_t pos = 0; pos < content.size();) {
        const std::size_t start = pos;
        const char32_t c = shared::next_code_point(content, pos);
        if (shared::is_unicode_space(c)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) {
            joined += ' ';
            if (++chars == abstract_limit - 1) cut = joined.size();
            pending_space = false;
        }
        joined.append(content.substr(start, pos - start));
        if (++chars == abstract_limit - 1) cut = joined.size();
    }
    if (chars <= abstract_limit) return joined;
    joined.resize(cut);
    joined += "\u2026";
    return joined;
}

brain_store::WithIndexJob<std::string> save_chat(const Json& arguments) {
    const std::string* title_arg = shared::text_member(arguments, "title");
    const std::string title(shared::trim(title_arg != nullptr ? std::string_view(*title_arg) : std::string_view()));
    if (title.empty()) return {std::unexpected(std::string("missing 'title'"))};
    const std::string* content = shared::text_member(arguments, "content");
    if (content == nullptr || content->empty()) return {std::unexpected(std::string("missing 'content'"))};

    std::string source = "claude";
    if (const std::string* given = shared::text_member(arguments, "source")) {
        if (const auto trimmed = shared::trim(*given); !trimmed.empty()) source = std::string(trimmed);
    }
    Json tags = Json::array();
    if (const Json* given = shared::member(arguments, "tags"); given != nullptr && given->is_array()) {
        for (const auto& tag : *given) {
            if (tag.is_string()) tags.push_back(tag);
        }
    }
    std::string abstract;
    if (const std::string* given = shared::text_member(arguments, "abstract"); given != nullptr && !shared::trim(*given).empty()) {
        abstract = std::string(shared::trim(*given));
    } else {
        abstract = derive_abstract(*content);
    }

    const auto now = shared::to_unix_time(std::chrono::system_clock::now());
    const auto unix_ms = now.seconds < 0 ? 0 : static_cast<std::uint64_t>(now.seconds) * 1000 + now.nanos / 1'000'000;
    auto id = process_uuid7().next(unix_ms);
    if (!id) return {std::unexpected(id.error())};
    const std::string created_at = shared::rfc3339_millis_z(now);

    Json item = {
        {"id", *id},
        {"created_at", created_at},
        {"event_time", created_at},
        {"month", created_at.substr(0, 7)},
        {"kind", "ai"},
        {"title", title},
        {"url", ""},
        {"source", source},
        {"abstract", abstract},
        {"tags", std::move(tags)},
        {"content_chars", count_chars(*content)},
        {"has_content", true},
        {"indexed", false},
        {"embedded", false},
        {"schema_version", 1},
    };
    Json item_content = {
        {"archive_id", *id},
        {"content", *content},
        {"format", "markdown"},
        {"created_at", created_at},
    };
    if (auto fits = deliverable(item, item_content); !fits) return {std::unexpected(fits.error())};
    // One push for both rows: either both reach the store file or neither does.
    const std::array<brain_store::StoreRows, 2> rows{{{"archive", std::span(&item, 1)}, {"archive_content", std::span(&item_content, 1)}}};
    auto [pushed, index_job] = brain_store::push_unless(
        rows, [&](std::span<const brain_store::MemoryRows> memories) { return same_memory(memories, title, *content); });
    if (!pushed) return {std::unexpected(pushed.error())};
    if (pushed->existing) {
        return {fmt::format("Already saved: \u201c{}\u201d is in your Orvane brain (Memories) as memory {}. Nothing new was filed.", title,
                            *pushed->existing)};
    }
    return {fmt::format("Saved \u201c{}\u201d to your Orvane brain (Memories). It will appear in the extension after the next sync "
                        "\u2014 keyword-searchable right away, semantically searchable once the embeddings build runs.",
                        title),
            std::move(index_job)};
}

}  // namespace mcp_server
