#include "lib/main_window.hpp"

#include "lib/asset_scheme.hpp"
#include "lib/status_feed.hpp"

#include <wx/accel.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include <memory>

namespace menu_bar {
namespace {

constexpr const char* main_window_label = "main";

wxString utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

class MainFrame final : public wxFrame {
public:
    MainFrame(const MainWindowSpec& spec, std::function<void()> quit)
        : wxFrame(nullptr, wxID_ANY, utf8(spec.title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, main_window_label),
          quit_(std::move(quit)) {
        Bind(wxEVT_CLOSE_WINDOW, &MainFrame::on_close, this);
        // The tray menu's shortcut works in the window too (Cmd+Q on macOS, where the toolkit's
        // Ctrl means Cmd).
        wxAcceleratorEntry quit_key(wxACCEL_CTRL, 'Q', wxID_EXIT);
        SetAcceleratorTable(wxAcceleratorTable(1, &quit_key));
        Bind(
            wxEVT_MENU,
            [this](wxCommandEvent&) {
                if (quit_) quit_();
            },
            wxID_EXIT);
    }

    void set_notice(wxStaticText* notice) { notice_ = notice; }
    void set_status_feed(std::unique_ptr<StatusFeed> feed) { feed_ = std::move(feed); }

    void set_close_action(CloseAction action, std::string_view text) {
        action_ = action;
        if (notice_ == nullptr) return;
        notice_->SetLabel(utf8(text));
        notice_->Show(!text.empty());
        Layout();
    }

private:
    // A close request (title-bar button, window manager, keyboard shortcut) hides the window
    // while a tray shows the icon. A close that cannot be refused (the application ending) goes on.
    void on_close(wxCloseEvent& event) {
        if (!event.CanVeto()) {
            event.Skip();
            return;
        }
        event.Veto();
        if (action_ == CloseAction::quit && quit_) {
            quit_();
            return;
        }
        Hide();
    }

    std::function<void()> quit_;
    wxStaticText* notice_ = nullptr;
    std::unique_ptr<StatusFeed> feed_;
    CloseAction action_ = CloseAction::hide;
};

}  // namespace

std::expected<wxFrame*, std::string> create_main_window(const MainWindowSpec& spec, const wxIconBundle& icons, std::function<void()> quit,
                                                        std::function<std::string()> status_facts, InitialWindow initial,
                                                        std::function<std::string()> check_browsers) {
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        return std::unexpected(std::string("no web view is available to show the status page"));
    }
    // The toolkit owns top-level windows and deletes them itself.
    auto* frame = new MainFrame(spec, std::move(quit));
    frame->SetIcons(icons);

    // Created in two steps so the asset scheme exists before the first page load.
    wxWebView* web = wxWebView::New(wxWebViewBackendDefault);
    if (web == nullptr) {
        frame->Destroy();
        return std::unexpected(std::string("cannot create the web view"));
    }
    web->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new CompiledAssetHandler()));
    if (!web->Create(frame, wxID_ANY, asset_url(spec.page->path))) {
        delete web;
        frame->Destroy();
        return std::unexpected(std::string("cannot create the web view"));
    }
    // The page is the application's own: a browser's Back and Reload have no place on it.
    web->EnableContextMenu(false);
    // Shown only when no tray can show the icon.
    auto* notice = new wxStaticText(frame, wxID_ANY, wxString());
    notice->Hide();
    frame->set_notice(notice);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(notice, 0, wxEXPAND | wxALL, frame->FromDIP(6));
    sizer->Add(web, 1, wxEXPAND);
    frame->SetSizer(sizer);
    if (status_facts) {
        frame->set_status_feed(std::make_unique<StatusFeed>(frame, web, std::move(status_facts), std::move(check_browsers)));
    }
    frame->SetClientSize(frame->FromDIP(wxSize(spec.width, spec.height)));
    if (initial == InitialWindow::shown) frame->Show();
    return frame;
}

void set_close_action(CloseAction action, std::string_view notice) {
    if (auto* frame = dynamic_cast<MainFrame*>(wxWindow::FindWindowByName(main_window_label))) {
        frame->set_close_action(action, notice);
    }
}

void show_main_window() {
    auto* window = dynamic_cast<wxTopLevelWindow*>(wxWindow::FindWindowByName(main_window_label));
    if (window == nullptr) return;
    window->Show();
    window->Iconize(false);
    // Raising a top-level window also activates it, which gives it the keyboard focus.
    window->Raise();
}

}  // namespace menu_bar
