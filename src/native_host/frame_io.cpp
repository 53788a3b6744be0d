#include "native_host/frame_io.hpp"

#include "shared/files.hpp"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace native_host {

ReadStatus FrameReader::read_exact(char* out, std::size_t size, std::size_t& got, std::string& error_text) {
    got = 0;
    while (got < size) {
        if (begin_ < end_) {
            const std::size_t n = std::min(size - got, end_ - begin_);
            std::memcpy(out + got, buffer_.data() + begin_, n);
            begin_ += n;
            got += n;
            continue;
        }
        // Large bodies go straight into their destination; small reads refill the buffer.
        const bool direct = size - got >= buffer_.size();
        char* target = direct ? out + got : buffer_.data();
        const std::size_t room = direct ? size - got : buffer_.size();
        const ssize_t n = ::read(fd_, target, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_text = std::strerror(errno);
            return ReadStatus::error;
        }
        if (n == 0) return ReadStatus::end_of_input;
        if (direct) {
            got += static_cast<std::size_t>(n);
        } else {
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
    }
    return ReadStatus::complete;
}

void FrameReader::discard(std::size_t size, int deadline_ms) noexcept {
    const std::size_t buffered = std::min(size, end_ - begin_);
    begin_ += buffered;
    size -= buffered;
    if (size == 0) return;
    begin_ = end_ = 0;  // the buffer is empty now: scratch space for what is dropped
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return;
        const ssize_t n = ::read(fd_, buffer_.data(), std::min(size, buffer_.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        size -= static_cast<std::size_t>(n);
    }
}

std::expected<void, std::string> write_frame(int fd, std::span<const std::string_view> body) {
    std::size_t size = 0;
    for (const auto piece : body) size += piece.size();
    const auto length = static_cast<std::uint32_t>(size);
    char header[4];
    std::memcpy(header, &length, sizeof header);  // native byte order, as the browser expects
    std::vector<iovec> parts;
    parts.reserve(body.size() + 1);
    parts.push_back({header, sizeof header});
    for (const auto piece : body) {
        if (!piece.empty()) parts.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    return shared::write_pieces(fd, parts);
}

}  // namespace native_host
