#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mcp_server {

/// Reads a descriptor one line at a time with one growing buffer.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    /// The next line without its line break; nothing at the end of input. A read failure or a
    /// line that is not UTF-8 gives the error text. The view lasts until the next call.
    [[nodiscard]] std::expected<std::optional<std::string_view>, std::string> next();

private:
    int fd_;
    std::string buffer_;
    std::size_t consumed_ = 0;  ///< bytes of `buffer_` already handed out
    bool eof_ = false;
};

}  // namespace mcp_server
