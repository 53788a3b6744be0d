#pragma once

#include "shared/peers.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace native_host {

/// Largest request body accepted (4 MiB); a longer announced length is refused unread.
inline constexpr std::uint32_t message_cap = 4'194'304;

using shared::browser_message_limit;

/// Outcome of reading an exact number of bytes.
enum class ReadStatus { complete, end_of_input, error };

/// Buffered reader of one descriptor, so a request usually costs one read system call.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd), buffer_(64 * 1024) {}

    /// Fills `out` completely. On `end_of_input`, `got` tells how many bytes arrived; on
    /// `error`, `error_text` holds the system's description.
    ReadStatus read_exact(char* out, std::size_t size, std::size_t& got, std::string& error_text);

    /// Reads and drops up to `size` bytes, or fewer if the input ends, fails or stays silent
    /// past `deadline_ms` in all. Used after refusing a body too large to read: the browser
    /// may still be writing it, and a host that leaves at once can make the browser's write
    /// fail before it has read the refusal, which it then reports as a broken host.
    void discard(std::size_t size, int deadline_ms) noexcept;

private:
    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

/// Writes the 4-byte native-order length and the body, given in pieces that are written in
/// order without being joined first, in one go.
[[nodiscard]] std::expected<void, std::string> write_frame(int fd, std::span<const std::string_view> body);

}  // namespace native_host
