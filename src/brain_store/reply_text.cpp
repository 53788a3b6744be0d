#include "brain_store/reply_text.hpp"

#include "shared/json/json.hpp"
#include "shared/peers.hpp"

#include <fmt/format.h>

namespace brain_store {

std::string json_string(std::string_view text) {
    // Texts here come from parsed JSON or from the file's checked bytes: always valid UTF-8.
    return shared::dump_compact(shared::Json(text)).value_or("\"\"");
}

std::string counts_text(const LoadedStores& stores, const std::array<std::size_t, syncable_stores.size()>& extra) {
    std::array<std::size_t, syncable_stores.size()> counts{};
    for (std::size_t i = 0; i < syncable_stores.size(); ++i) counts[i] = stores.row_count(syncable_stores[i].name) + extra[i];
    return counts_text(counts);
}

std::string counts_text(const std::array<std::size_t, syncable_stores.size()>& counts) {
    shared::Json out = shared::Json::object();
    for (std::size_t i = 0; i < syncable_stores.size(); ++i) out[std::string(syncable_stores[i].name)] = counts[i];
    return shared::dump_compact(out).value_or("{}");
}

std::string too_large(std::size_t size) {
    return fmt::format("reply too large: over {} bytes, past the browser's 1,048,576-byte limit for one message; ask for fewer keys", size);
}

std::expected<void, std::string> append_row(std::string& out, bool& first, std::string_view value) {
    // The browser would refuse the whole reply: stop before holding more than it takes.
    if (const std::size_t size = out.size() + 1 + value.size(); size > shared::browser_message_limit) {
        return std::unexpected(too_large(size));
    }
    if (!first) out += ',';
    first = false;
    out += value;
    return {};
}

std::string list_reply(std::string body, std::string_view store) {
    body += R"(],"store":)";
    body += json_string(store);
    body += '}';
    return body;
}

}  // namespace brain_store
