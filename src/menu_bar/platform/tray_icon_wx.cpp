// The tray icon through the toolkit's own tray support (an XEmbed status icon on GTK).
#include "menu_bar/platform/tray_icon_xembed.hpp"

#include "menu_bar/icons.hpp"

#include <gdk/gdk.h>
#include <wx/menu.h>
#include <wx/taskbar.h>
#include <wx/timer.h>
#include <wx/utils.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace menu_bar::platform {
namespace {

// After a press, how often to look whether the button is up again: short enough to feel instant.
constexpr int release_poll_ms = 15;
constexpr int first_menu_id = wxID_HIGHEST + 1;

// "CmdOrCtrl+Q" in the toolkit's accelerator notation; its Ctrl means Cmd on macOS.
wxString accelerator(std::string_view shortcut) {
    constexpr std::string_view cmd_or_ctrl = "CmdOrCtrl+";
    if (shortcut.starts_with(cmd_or_ctrl)) shortcut.remove_prefix(cmd_or_ctrl.size());
    return shortcut.empty() ? wxString() : wxString::FromUTF8("Ctrl+") + wxString::FromUTF8(shortcut.data(), shortcut.size());
}

wxString utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

class StatusIcon final : public wxTaskBarIcon {
public:
    StatusIcon(const std::vector<MenuEntry>& entries, TrayHandlers handlers) : entries_(entries), handlers_(std::move(handlers)) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const auto& entry = entries_[i];
            if (entry.id.empty()) {
                menu_.AppendSeparator();
                continue;
            }
            wxString label = utf8(entry.text);
            if (const auto keys = accelerator(entry.shortcut); !keys.empty()) label += "\t" + keys;
            menu_.Append(first_menu_id + static_cast<int>(i), label, wxString(),
                         entry.toggle == MenuToggle::checkmark ? wxITEM_CHECK : wxITEM_NORMAL);
        }
        Bind(wxEVT_MENU, &StatusIcon::on_menu, this);
        // GTK reports only the press of the left button; the window must come on the release,
        // so a press starts watching the button until it goes up.
        Bind(wxEVT_TASKBAR_LEFT_DOWN, &StatusIcon::on_left_down, this);
        release_timer_.Bind(wxEVT_TIMER, &StatusIcon::on_release_poll, this);
    }

    ~StatusIcon() override { release_timer_.Stop(); }

protected:
    // The menu lives as long as the icon; the toolkit shows it for the right button. Check
    // marks are set from the truth each time, since the choice may have changed elsewhere.
    wxMenu* GetPopupMenu() override {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].toggle != MenuToggle::checkmark) continue;
            const bool on = handlers_.is_checked && handlers_.is_checked(entries_[i].id);
            menu_.Check(first_menu_id + static_cast<int>(i), on);
        }
        return &menu_;
    }

private:
    void on_left_down(wxTaskBarIconEvent&) {
        if (!release_timer_.IsRunning()) release_timer_.Start(release_poll_ms);
    }

    void on_release_poll(wxTimerEvent&) {
        if (wxGetMouseState().LeftIsDown()) return;
        release_timer_.Stop();
        if (handlers_.on_left_click) handlers_.on_left_click();
    }

    void on_menu(wxCommandEvent& event) {
        const int index = event.GetId() - first_menu_id;
        if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return;
        if (handlers_.on_menu_item) handlers_.on_menu_item(entries_[static_cast<std::size_t>(index)].id);
    }

    std::vector<MenuEntry> entries_;
    TrayHandlers handlers_;
    wxMenu menu_;
    wxTimer release_timer_;
};

class ToolkitTrayIcon final : public TrayIcon {
public:
    ToolkitTrayIcon(StatusIcon* icon, wxBitmapBundle image, wxString tooltip)
        : icon_(icon), image_(std::move(image)), tooltip_(std::move(tooltip)) {}
    ~ToolkitTrayIcon() override {
        icon_->RemoveIcon();
        // Deleted by the toolkit once no event of its own is being handled.
        icon_->Destroy();
    }
    ToolkitTrayIcon(const ToolkitTrayIcon&) = delete;
    ToolkitTrayIcon& operator=(const ToolkitTrayIcon&) = delete;

    void set_api_offline(std::string_view reason) override {
        icon_->SetIcon(image_, reason.empty() ? tooltip_ : tooltip_ + "\n" + utf8(api_offline_text(reason)));
    }

private:
    StatusIcon* icon_;
    wxBitmapBundle image_;
    wxString tooltip_;
};

}  // namespace

bool xembed_possible() {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
}

bool xembed_tray_running() { return xembed_possible() && wxTaskBarIcon::IsAvailable(); }

std::expected<std::unique_ptr<TrayIcon>, std::string> create_xembed_tray_icon(const TraySpec& spec, const std::vector<MenuEntry>& menu,
                                                                              TrayHandlers handlers) {
    auto image = bitmap_bundle(spec.images);
    if (!image) return std::unexpected(image.error());
    // Owned by the toolkit's delayed destruction (see ~ToolkitTrayIcon), not by a smart pointer.
    auto* icon = new StatusIcon(menu, std::move(handlers));
    auto owner = std::make_unique<ToolkitTrayIcon>(icon, *image, utf8(spec.tooltip));
    if (!icon->SetIcon(*image, utf8(spec.tooltip))) return std::unexpected(std::string("cannot create the tray icon"));
    return owner;
}

}  // namespace menu_bar::platform
