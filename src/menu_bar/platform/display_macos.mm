#include "menu_bar/platform/display.hpp"

#import <AppKit/AppKit.h>

namespace menu_bar::platform {

// A macOS login session always has its window server; AppKit reports anything else itself.
std::expected<void, std::string> prepare_display(GraphicsUse /*graphics*/) { return {}; }

void activate_application() {
    // A status-item click leaves another application active; without this the window would
    // open behind it and without the keyboard focus.
    if (@available(macOS 14.0, *)) {
        [NSApp activate];
    } else {
        [NSApp activateIgnoringOtherApps:YES];
    }
}

}  // namespace menu_bar::platform
