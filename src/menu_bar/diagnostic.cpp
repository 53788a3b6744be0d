/*
 * Sends each diagnostic line to the writer the executable lent, or else to standard error with the
 * program's prefix and a line break.
 */
#include "menu_bar/diagnostic.hpp"

#include <cstdio>

namespace menu_bar {
namespace {

void (*writer_)(const char*) = nullptr;

}  // namespace

void set_diagnostic_writer(void (*writer)(const char* line)) noexcept { writer_ = writer; }

void write_diagnostic(const std::string& line) noexcept {
    if (writer_ != nullptr) {
        writer_(line.c_str());
        return;
    }
    std::fprintf(stderr, "[orvane-helper] %s\n", line.c_str());
}

}  // namespace menu_bar
