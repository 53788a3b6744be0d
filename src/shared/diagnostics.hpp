#pragma once

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace shared {

/// The last step of every text this program sends: bridge replies, tool-server replies, HTTP
/// bodies, diagnostic lines and the installer's report. Invalid UTF-8 (from a file, a tool's
/// output or an argument) becomes U+FFFD here, so a peer never receives bytes it cannot decode
/// and a reply never fails for them. Valid text passes unchanged and uncopied.
[[nodiscard]] std::string outgoing_text(std::string text);

/// Writes `text` through `outgoing_text`, all of it; the error is the system's description.
[[nodiscard]] std::expected<void, std::string> write_outgoing(int fd, std::string text);

/// Which program a diagnostic line names: the helper, or the assistant's tool server (whose
/// peer shows its standard error in its own log). A mode chooses once, before its first line.
enum class DiagnosticSource { helper, tool_server };

void set_diagnostic_source(DiagnosticSource source) noexcept;

/// Also hands each line (without its prefix) to `copy`, such as the menu-bar application's log
/// file, so what a user is told on standard error can be found later. Set once, before any
/// other thread writes a diagnostic.
void set_diagnostic_copy(std::function<void(std::string_view)> copy);

/// Writes one line on standard error: "[orvane-helper] " (or "[orvane-mcp] " in the tool
/// server), then `text` made valid UTF-8, then a line break, in a single write so lines of
/// processes sharing the stream never interleave. Standard output is never touched.
void write_diagnostic(std::string_view text) noexcept;

/// `write_diagnostic` of a formatted text.
template <typename... Args>
void diagnostic(fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        write_diagnostic(fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
        // A line that cannot even be formatted (out of memory) is dropped: diagnostics never fail a caller.
    }
}

}  // namespace shared
