#pragma once

#include "sync_server/response_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sync_server {

/// Which cross-origin headers an answer carries.
enum class Cors {
    none,       ///< 403 refusals: a page gets nothing it may read
    simple,     ///< the wildcard allow-origin on ordinary answers
    preflight,  ///< a granted preflight: wildcard origin, methods and headers
};

/// An answer that does not depend on the stored responses.
struct Answer {
    unsigned status = 200;
    std::string body;
    std::string_view content_type;  ///< empty: no body type (empty bodies)
    std::string_view allow;         ///< the Allow header of a 405
    Cors cors = Cors::simple;
};

/// The four routes of the API.
enum class Route { status, next_probe, sync, probes_list };

/// What routing needs from a request's head; header values are absent when not sent.
struct RequestHead {
    std::string_view method;
    std::string_view target;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> content_type;
    bool asks_preflight = false;  ///< OPTIONS with Access-Control-Request-Method
    std::optional<std::uint64_t> content_length;
};

struct RouteRules {
    std::uint16_t port = 0;      ///< the port the server listens on, for the Host check
    std::size_t body_limit = 0;  ///< largest sync body accepted
};

/// Decides from the head alone: either a route to run (for `Route::sync`, once its body is
/// read) or the answer itself (preflights, 403/404/405, and the sync refusals that need no
/// body: 415 and a declared length over the limit).
///
/// The API listens on loopback only, but a browser will still carry a web page's requests to
/// it. Two checks keep pages out: a Host other than 127.0.0.1 or localhost at our port (what
/// a DNS-rebinding page sends) is refused, and a sync from a page whose Origin is not a
/// browser extension is refused, preflight included. Reads keep the wildcard policy, and
/// clients that send no Origin (the extension's background, the desktop app, curl) pass.
[[nodiscard]] std::variant<Answer, Route> route_request(const RequestHead& head, const RouteRules& rules);

/// application/json, or application/<anything>+json, with any parameters.
[[nodiscard]] bool is_json_content_type(std::string_view value);

// Refusals of sync bodies.
[[nodiscard]] Answer body_too_large();
[[nodiscard]] Answer body_not_json(std::string_view description);
[[nodiscard]] Answer body_wrong_shape(std::string_view description);

/// A sync body that could not be read as records: 400 (not JSON), 422 (wrong shape, values
/// nested too deep) or 413 (too many records).
[[nodiscard]] Answer body_refusal(const ResponseReadError& error);

/// A batch the store refused (413, 507), with the store's text.
[[nodiscard]] Answer store_refused(unsigned status, std::string text);

/// A sync whose records could not be written to responses.json: 500, with the reason. Nothing
/// of the sync was kept, so the client may send it again.
[[nodiscard]] Answer save_failed(std::string_view reason);

}  // namespace sync_server
