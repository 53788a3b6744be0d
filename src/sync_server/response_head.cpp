/*
 * Writes the HTTP status line and headers of an answer as one string that ends with the blank line
 * separating it from the body. The reason phrase comes from Beast's status table. Content-Type and
 * Allow appear only when they are non-empty, the CORS headers depend on whether the answer is a
 * preflight, and Content-Length is always written.
 */
#include "sync_server/response_head.hpp"

#include "sync_server/boost.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include <iterator>

namespace sync_server {

std::string response_head(const Answer& answer, HttpVersion version, std::size_t content_length, KeepAlive keep_alive) {
    // The numeric status is cast to Beast's enum only to look up its reason phrase; for example,
    // 404 gives `Not Found`.
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(answer.status));
    std::string head;
    head.reserve(256);
    // The minor version digit is 0 for HTTP/1.0 and 1 otherwise, e.g. `HTTP/1.1 200 OK`.
    fmt::format_to(std::back_inserter(head), "HTTP/1.{} {} {}\r\n", version == HttpVersion::http10 ? 0 : 1, answer.status,
                   std::string_view(reason.data(), reason.size()));
    if (!answer.content_type.empty()) fmt::format_to(std::back_inserter(head), "Content-Type: {}\r\n", answer.content_type);
    if (!answer.allow.empty()) fmt::format_to(std::back_inserter(head), "Allow: {}\r\n", answer.allow);
    if (answer.cors != Cors::none) {
        head += "Access-Control-Allow-Origin: *\r\n";
        // A preflight answer allows any method and header; an ordinary CORS answer instead lets
        // scripts read every response header.
        head += answer.cors == Cors::preflight ? "Access-Control-Allow-Methods: *\r\nAccess-Control-Allow-Headers: *\r\n"
                                               : "Access-Control-Expose-Headers: *\r\n";
        // Vary tells caches that the answer depends on these request headers.
        head += "Vary: origin, access-control-request-method, access-control-request-headers\r\n";
    }
    fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", content_length);
    // Each version's default needs no header; the other choice is said out loud.
    if (version == HttpVersion::http11 && keep_alive == KeepAlive::no) head += "Connection: close\r\n";
    // For example, HTTP/1.1 with KeepAlive::yes adds nothing, and HTTP/1.0 with KeepAlive::yes
    // adds this line.
    if (version == HttpVersion::http10 && keep_alive == KeepAlive::yes) head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

}  // namespace sync_server
