#include "mcp_server/line_reader.hpp"

#include "shared/files.hpp"

#include <unistd.h>

#include <cerrno>

namespace mcp_server {

std::expected<NextLine, std::string> LineReader::next() {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    std::size_t scanned = 0;
    for (;;) {
        const auto newline = buffer_.find('\n', scanned);
        if (dropping_) {
            // Only the end of the long line matters; what precedes it is let go at once.
            if (newline != std::string::npos) {
                consumed_ = newline + 1;
                dropping_ = false;
                return NextLine{LineKind::too_long, {}};
            }
            buffer_.clear();
            scanned = 0;
            if (eof_) {
                dropping_ = false;
                return NextLine{LineKind::too_long, {}};
            }
        } else if (newline != std::string::npos) {
            consumed_ = newline + 1;
            if (newline > cap_) return NextLine{LineKind::too_long, {}};
            return NextLine{LineKind::line, std::string_view(buffer_).substr(0, newline)};
        } else if (buffer_.size() > cap_) {
            dropping_ = true;
            continue;
        } else if (eof_) {
            if (buffer_.empty()) return NextLine{};
            consumed_ = buffer_.size();
            return NextLine{LineKind::line, buffer_};
        } else {
            scanned = buffer_.size();
        }
        if (eof_) return NextLine{};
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
    }
}

}  // namespace mcp_server
