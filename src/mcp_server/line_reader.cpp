#include "mcp_server/line_reader.hpp"

#include "shared/files.hpp"
#include "shared/text.hpp"

#include <unistd.h>

#include <cerrno>

namespace mcp_server {

std::expected<std::optional<std::string_view>, std::string> LineReader::next() {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    std::size_t scanned = 0;
    for (;;) {
        const auto newline = buffer_.find('\n', scanned);
        std::string_view line;
        if (newline != std::string::npos) {
            line = std::string_view(buffer_).substr(0, newline);
            consumed_ = newline + 1;
        } else if (eof_) {
            if (buffer_.empty()) return std::optional<std::string_view>();
            line = buffer_;
            consumed_ = buffer_.size();
        } else {
            scanned = buffer_.size();
            const std::size_t old_size = buffer_.size();
            buffer_.resize(old_size + 65536);
            const ssize_t n = ::read(fd_, buffer_.data() + old_size, 65536);
            const int error = errno;
            buffer_.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
            if (n < 0) {
                if (error == EINTR) continue;
                return std::unexpected(shared::errno_description(error));
            }
            if (n == 0) eof_ = true;
            continue;
        }
        if (!shared::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
        return std::optional<std::string_view>(line);
    }
}

}  // namespace mcp_server
