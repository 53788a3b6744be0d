#include "lib/platform/display.hpp"

namespace menu_bar {

// A macOS login session always has its window server; AppKit reports anything else itself.
std::expected<void, std::string> prepare_display() { return {}; }

}  // namespace menu_bar
