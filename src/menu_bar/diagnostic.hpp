#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>

namespace menu_bar {

/// Where the module's diagnostic lines go: the executable's own channel (standard error with
/// the program's prefix, and the log file) when it lends one, else standard error directly.
void set_diagnostic_writer(void (*writer)(const char* line)) noexcept;

void write_diagnostic(const std::string& line) noexcept;

template <typename... Args>
void diagnostic(fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        write_diagnostic(fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
        // A line that cannot be formatted (out of memory) is dropped: diagnostics never fail a caller.
    }
}

}  // namespace menu_bar
