#include "sync_server/routes.hpp"

#include "sync_server/boost.hpp"

#include <boost/beast/core/string.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace sync_server {
namespace {

constexpr std::string_view plain_text = "text/plain; charset=utf-8";

struct RouteRow {
    std::string_view path;
    std::string_view method;
    Route route;
};

constexpr std::array<RouteRow, 4> route_table{{
    {"/api/status", "GET", Route::status},
    {"/api/probe/next", "GET", Route::next_probe},
    {"/api/sync", "POST", Route::sync},
    {"/api/probes", "GET", Route::probes_list},
}};

/// Beast's own ASCII case-insensitive compare, over the standard views used here.
bool iequals(std::string_view a, std::string_view b) {
    return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()), boost::beast::string_view(b.data(), b.size()));
}

bool iends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

/// A plain-text refusal. The body refusals keep the wildcard policy so the extension can read
/// why; the 403s give a page nothing.
Answer refusal(unsigned status, std::string text) {
    return Answer{status, std::move(text), plain_text, {}, status == 403 ? Cors::none : Cors::simple};
}

bool host_allowed(const std::optional<std::string_view>& host, std::uint16_t port) {
    if (!host) return false;
    return iequals(*host, fmt::format("127.0.0.1:{}", port)) || iequals(*host, fmt::format("localhost:{}", port));
}

/// An Origin a browser sends for a page may not write; an extension's, or none at all, may.
bool origin_may_write(const std::optional<std::string_view>& origin) {
    constexpr std::string_view extension_scheme = "chrome-extension://";
    return !origin || (origin->size() > extension_scheme.size() && origin->starts_with(extension_scheme));
}

}  // namespace

bool is_json_content_type(std::string_view value) {
    const auto essence = trim_spaces(value.substr(0, value.find(';')));
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const auto type = essence.substr(0, slash);
    const auto subtype = essence.substr(slash + 1);
    if (!iequals(type, "application")) return false;
    return iequals(subtype, "json") || (subtype.size() > 5 && iends_with(subtype, "+json"));
}

Answer body_too_large() { return refusal(413, "Failed to buffer the request body: length limit exceeded"); }

Answer body_not_json(std::string_view description) {
    return refusal(400, fmt::format("Failed to parse the request body as JSON: {}", description));
}

Answer body_wrong_shape(std::string_view description) {
    return refusal(422, fmt::format("Failed to deserialize the JSON body into the target type: {}", description));
}

Answer body_refusal(const ResponseReadError& error) {
    switch (error.kind) {
        case ResponseReadError::Kind::syntax: return body_not_json(error.description);
        case ResponseReadError::Kind::shape: return body_wrong_shape(error.description);
        case ResponseReadError::Kind::too_many: break;
    }
    return refusal(413, error.description);
}

Answer store_refused(unsigned status, std::string text) { return refusal(status, std::move(text)); }

Answer save_failed(std::string_view reason) {
    return refusal(500, fmt::format("Could not save responses.json ({}). Nothing of this sync was stored; send it again.", reason));
}

std::variant<Answer, Route> route_request(const RequestHead& head, const RouteRules& rules) {
    if (!host_allowed(head.host, rules.port)) {
        return refusal(403, fmt::format("Refused: this API answers only requests addressed to 127.0.0.1:{0} or localhost:{0}", rules.port));
    }
    const auto path = head.target.substr(0, head.target.find('?'));
    const auto row = std::ranges::find(route_table, path, &RouteRow::path);

    if (head.method == "OPTIONS" && head.asks_preflight) {
        if (row != route_table.end() && row->route == Route::sync && !origin_may_write(head.origin)) {
            return refusal(403, "Refused: only the browser extension may send responses from a browser");
        }
        return Answer{200, {}, {}, {}, Cors::preflight};
    }
    if (row == route_table.end()) return Answer{404, {}, {}, {}, Cors::simple};
    // HEAD is served wherever GET is, without the body.
    const bool method_matches = head.method == row->method || (row->method == "GET" && head.method == "HEAD");
    if (!method_matches) {
        return Answer{405, {}, {}, row->method == "GET" ? "GET,HEAD" : "POST", Cors::simple};
    }
    if (row->route != Route::sync) return row->route;

    if (!origin_may_write(head.origin)) {
        return refusal(403, "Refused: only the browser extension may send responses from a browser");
    }
    if (!head.content_type || !is_json_content_type(*head.content_type)) {
        return refusal(415, "Expected request with `Content-Type: application/json`");
    }
    // A declared length is refused before a byte of the body is read.
    if (head.content_length && *head.content_length > rules.body_limit) return body_too_large();
    return Route::sync;
}

}  // namespace sync_server
