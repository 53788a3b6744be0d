#include "shared/diagnostics.hpp"

#include "shared/process.hpp"
#include "shared/text.hpp"

#include <unistd.h>

#include <atomic>

namespace shared {
namespace {

std::atomic<DiagnosticSource> source{DiagnosticSource::helper};
std::function<void(std::string_view)> copy_to;

}  // namespace

std::string outgoing_text(std::string text) {
    if (is_valid_utf8(text)) return text;
    return utf8_lossy(text);
}

std::expected<void, std::string> write_outgoing(int fd, std::string text) { return write_all(fd, outgoing_text(std::move(text))); }

void set_diagnostic_source(DiagnosticSource chosen) noexcept { source.store(chosen, std::memory_order_relaxed); }

void set_diagnostic_copy(std::function<void(std::string_view)> copy) { copy_to = std::move(copy); }

void write_diagnostic(std::string_view text) noexcept {
    try {
        const std::string body = outgoing_text(std::string(text));
        std::string line = source.load(std::memory_order_relaxed) == DiagnosticSource::tool_server ? "[orvane-mcp] " : "[orvane-helper] ";
        line += body;
        line += '\n';
        (void)write_outgoing(STDERR_FILENO, std::move(line));
        if (copy_to) copy_to(body);
    } catch (...) {
        // Out of memory while building the line: it is dropped rather than failing the caller.
    }
}

}  // namespace shared
