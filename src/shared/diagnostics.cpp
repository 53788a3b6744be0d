#include "shared/diagnostics.hpp"

#include "shared/outgoing.hpp"

#include <unistd.h>

#include <atomic>

namespace shared {
namespace {

std::atomic<DiagnosticSource> source{DiagnosticSource::helper};

}  // namespace

void set_diagnostic_source(DiagnosticSource chosen) noexcept { source.store(chosen, std::memory_order_relaxed); }

void write_diagnostic(std::string_view text) noexcept {
    try {
        std::string line = source.load(std::memory_order_relaxed) == DiagnosticSource::tool_server ? "[orvane-mcp] " : "[orvane-helper] ";
        line += text;
        line += '\n';
        (void)write_outgoing(STDERR_FILENO, std::move(line));
    } catch (...) {
        // Out of memory while building the line: it is dropped rather than failing the caller.
    }
}

}  // namespace shared
