#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace shared {

/// The last step of every text this program sends: bridge replies, tool-server replies, HTTP
/// bodies, diagnostic lines and the installer's report. Invalid UTF-8 (from a file, a tool's
/// output or an argument) becomes U+FFFD here, so a peer never receives bytes it cannot decode
/// and a reply never fails for them. Valid text passes unchanged and uncopied.
[[nodiscard]] std::string outgoing_text(std::string text);

/// Writes `text` through `outgoing_text`, all of it; the error is the system's description.
[[nodiscard]] std::expected<void, std::string> write_outgoing(int fd, std::string text);

}  // namespace shared
