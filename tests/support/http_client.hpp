#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

/// One HTTP/1.1 request to 127.0.0.1 over a fresh connection, sent and read by Beast.
struct HttpCall {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    /// The Host header; by default "127.0.0.1:{port}". Set to an empty text to send none.
    std::optional<std::string> host;
};

struct HttpReply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  ///< names in lower case
    std::string body;

    [[nodiscard]] std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    [[nodiscard]] bool has_header(const std::string& name) const { return headers.contains(name); }
};

/// Sends the call and reads the whole answer; throws when the connection fails.
[[nodiscard]] HttpReply http_call(std::uint16_t port, const HttpCall& call);

/// Shorthands for the usual calls: GET, and POST of a JSON body.
[[nodiscard]] HttpReply http_get(std::uint16_t port, const std::string& target);
[[nodiscard]] HttpReply http_post_json(std::uint16_t port, const std::string& target, const std::string& body);

/// A bare TCP connection to 127.0.0.1, for requests no HTTP client would send.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    /// Sends bytes as they are; false when the server has closed the connection.
    bool send(std::string_view bytes);
    /// Reads until the server closes the connection or `limit` passes; the bytes received.
    [[nodiscard]] std::string read_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(30));
    /// True when the server closed the connection within `limit`.
    [[nodiscard]] bool closed_by_server(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
    bool peer_closed_ = false;
};

}  // namespace test_support
