#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace shared {

/// Largest message a browser accepts from a native host; one byte more and it drops the whole
/// connection. The bridge never writes a longer reply, and the tool server refuses to store a
/// row the bridge could not deliver.
inline constexpr std::size_t browser_message_limit = 1'048'576;

/// The last step of every text this program sends: bridge replies, tool-server replies, HTTP
/// bodies, diagnostic lines and the installer's report. Invalid UTF-8 (from a file, a tool's
/// output or an argument) becomes U+FFFD here, so a peer never receives bytes it cannot decode
/// and a reply never fails for them. Valid text passes unchanged and uncopied.
[[nodiscard]] std::string outgoing_text(std::string text);

/// Writes `text` through `outgoing_text`, all of it; the error is the system's description.
[[nodiscard]] std::expected<void, std::string> write_outgoing(int fd, std::string text);

}  // namespace shared
