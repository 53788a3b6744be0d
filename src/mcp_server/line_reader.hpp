#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace mcp_server {

/// Longest line served (8 MiB). A save must also fit in one browser message (1 MiB), so no
/// real request comes near it; a longer line is skipped without ever being held whole.
inline constexpr std::size_t line_cap = 8 * 1024 * 1024;

/// What `LineReader::next` found.
enum class LineKind {
    line,      ///< `text` holds the line
    too_long,  ///< a line over `line_cap` was read and dropped
    end_of_input,
};

struct NextLine {
    LineKind kind = LineKind::end_of_input;
    std::string_view text;  ///< valid until the next call; empty unless `kind` is `line`
};

/// Reads a descriptor one line at a time with one buffer of at most `cap` plus one read.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t cap = line_cap) : fd_(fd), cap_(cap) {}

    /// The next line without its line break. The bytes are as read (the caller judges them);
    /// the error is the system's description of a failed read.
    [[nodiscard]] std::expected<NextLine, std::string> next();

private:
    int fd_;
    std::size_t cap_;
    std::string buffer_;
    std::size_t consumed_ = 0;  ///< bytes of `buffer_` already handed out
    bool eof_ = false;
    bool dropping_ = false;  ///< inside a line over the cap: read on to its end, keep nothing
};

}  // namespace mcp_server
