// The menu-bar icon through AppKit directly. The toolkit's own status item opens its menu for
// both mouse buttons and reports no left click, but a left click here must bring the window
// forward, on mouse-up; the right button opens the menu, as menu-bar items do.
#include "menu_bar/platform/tray_icon.hpp"

#import <AppKit/AppKit.h>

namespace menu_bar::platform {
class StatusItemTray;
}

@interface OrvaneStatusItemTarget : NSObject
- (instancetype)initWithOwner:(menu_bar::platform::StatusItemTray*)owner;
- (void)buttonAction:(id)sender;
- (void)menuAction:(NSMenuItem*)item;
@end

namespace menu_bar::platform {
namespace {

// The menu bar's height in points; the template image is drawn at this size.
constexpr CGFloat icon_points = 18;

NSString* ns_string(std::string_view text) {
    return [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
}

// The mark as a template image: AppKit keeps only its shape and paints it in the bar's colour.
NSImage* template_image(const TraySpec& spec) {
    NSImage* image = [[NSImage alloc] initWithSize:NSMakeSize(icon_points, icon_points)];
    for (const Asset* png : spec.template_images) {
        NSData* data = [NSData dataWithBytes:png->bytes.data() length:png->bytes.size()];
        NSBitmapImageRep* rep = [NSBitmapImageRep imageRepWithData:data];
        if (rep == nil) continue;
        rep.size = NSMakeSize(icon_points, icon_points);
        [image addRepresentation:rep];
    }
    [image setTemplate:YES];  // `template` is a keyword in Objective-C++: no dot syntax
    return image.representations.count > 0 ? image : nil;
}

// "CmdOrCtrl+Q" as a key equivalent: the key, with the Command modifier.
NSString* key_equivalent(std::string_view shortcut) {
    constexpr std::string_view cmd_or_ctrl = "CmdOrCtrl+";
    if (!shortcut.starts_with(cmd_or_ctrl)) return @"";
    shortcut.remove_prefix(cmd_or_ctrl.size());
    return [ns_string(shortcut) lowercaseString];
}

}  // namespace

class StatusItemTray final : public TrayIcon {
public:
    StatusItemTray(const TraySpec& spec, NSImage* image, const std::vector<MenuEntry>& entries, TrayHandlers handlers)
        : entries_(entries), handlers_(std::move(handlers)) {
        target_ = [[OrvaneStatusItemTarget alloc] initWithOwner:this];
        menu_ = [[NSMenu alloc] init];
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const auto& entry = entries_[i];
            if (entry.id.empty()) {
                [menu_ addItem:[NSMenuItem separatorItem]];
                continue;
            }
            NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:ns_string(entry.text)
                                                          action:@selector(menuAction:)
                                                   keyEquivalent:key_equivalent(entry.shortcut)];
            item.keyEquivalentModifierMask = NSEventModifierFlagCommand;
            item.target = target_;
            item.tag = static_cast<NSInteger>(i);
            [menu_ addItem:item];
        }

        item_ = [[NSStatusBar systemStatusBar] statusItemWithLength:NSSquareStatusItemLength];
        item_.autosaveName = ns_string(spec.identifier);
        item_.button.image = image;
        item_.button.toolTip = ns_string(spec.tooltip);
        item_.button.target = target_;
        item_.button.action = @selector(buttonAction:);
        [item_.button sendActionOn:NSEventMaskLeftMouseUp | NSEventMaskRightMouseDown];
    }

    ~StatusItemTray() override { [[NSStatusBar systemStatusBar] removeStatusItem:item_]; }

    void button_action() {
        NSEvent* event = NSApp.currentEvent;
        const bool menu_click = event.type == NSEventTypeRightMouseDown ||
                                (event.modifierFlags & NSEventModifierFlagControl) != 0;
        if (menu_click) {
            // Check marks from the truth each time: the choice may have changed elsewhere.
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i].toggle != MenuToggle::checkmark) continue;
                const bool on = handlers_.is_checked && handlers_.is_checked(entries_[i].id);
                [menu_ itemWithTag:static_cast<NSInteger>(i)].state = on ? NSControlStateValueOn : NSControlStateValueOff;
            }
            // Attached only while it opens, so the left button keeps its own action.
            item_.menu = menu_;
            [item_.button performClick:nil];
            item_.menu = nil;
        } else if (event.type == NSEventTypeLeftMouseUp && handlers_.on_left_click) {
            handlers_.on_left_click();
        }
    }

    void menu_action(NSInteger index) {
        if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return;
        if (handlers_.on_menu_item) handlers_.on_menu_item(entries_[static_cast<std::size_t>(index)].id);
    }

private:
    std::vector<MenuEntry> entries_;
    TrayHandlers handlers_;
    OrvaneStatusItemTarget* target_ = nil;
    NSMenu* menu_ = nil;
    NSStatusItem* item_ = nil;
};

std::expected<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(const TraySpec& spec,
                                                                       std::string_view /*title*/,
                                                                       const std::vector<MenuEntry>& menu,
                                                                       TrayHandlers handlers) {
    NSImage* image = template_image(spec);
    if (image == nil) return std::unexpected(std::string("cannot decode the compiled-in tray image"));
    return std::make_unique<StatusItemTray>(spec, image, menu, std::move(handlers));
}

}  // namespace menu_bar::platform

@implementation OrvaneStatusItemTarget {
    menu_bar::platform::StatusItemTray* owner_;
}

- (instancetype)initWithOwner:(menu_bar::platform::StatusItemTray*)owner {
    if ((self = [super init])) owner_ = owner;
    return self;
}

- (void)buttonAction:(id)sender {
    (void)sender;
    owner_->button_action();
}

- (void)menuAction:(NSMenuItem*)item {
    owner_->menu_action(item.tag);
}

@end
