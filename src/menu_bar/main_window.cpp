#include "menu_bar/main_window.hpp"

#include "menu_bar/compiled_assets.hpp"
#include "menu_bar/platform/display.hpp"
#include "menu_bar/status_feed.hpp"

#include <wx/accel.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include <memory>
#include <string>

namespace menu_bar {
namespace {

constexpr const char* main_window_label = "main";

wxString utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

/// The URL scheme under which the web view reads the compiled-in assets: "orvane://app/<path>".
constexpr const char* asset_scheme = "orvane";
constexpr std::string_view asset_url_prefix = "orvane://app/";

wxString asset_url(std::string_view path) { return utf8(std::string(asset_url_prefix) + std::string(path)); }

/// Serves compiled-in assets to the web view, and nothing else: no file is ever read from disk.
class CompiledAssetHandler final : public wxWebViewHandler {
public:
    CompiledAssetHandler() : wxWebViewHandler(asset_scheme) {}

    wxFSFile* GetFile(const wxString& uri) override {
        const auto utf8_uri = uri.utf8_string();
        std::string_view path = utf8_uri;
        if (!path.starts_with(asset_url_prefix)) return nullptr;
        path.remove_prefix(asset_url_prefix.size());
        path = path.substr(0, path.find_first_of("?#"));
        const Asset* asset = find_asset(path);
        if (asset == nullptr) return nullptr;
        // The web view takes ownership of the file object and its stream; the bytes stay ours.
        auto* stream = new wxMemoryInputStream(asset->bytes.data(), asset->bytes.size());
        return new wxFSFile(stream, uri, utf8(asset->mime), wxString(), wxDateTime());
    }
};

class MainFrame final : public wxFrame {
public:
    MainFrame(const MainWindowSpec& spec, std::function<void()> quit, std::function<std::string()> status_facts,
              std::function<std::string()> check_browsers, std::function<void()> hidden)
        : wxFrame(nullptr, wxID_ANY, utf8(spec.title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, main_window_label),
          page_path_(spec.page->path),
          quit_(std::move(quit)),
          status_facts_(std::move(status_facts)),
          check_browsers_(std::move(check_browsers)),
          hidden_(std::move(hidden)) {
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

    bool Show(bool show = true) override {
        if (show) make_web_view();
        return wxFrame::Show(show);
    }

    void set_close_action(CloseAction action, std::string_view text) {
        action_ = action;
        if (notice_ == nullptr) return;
        notice_->SetLabel(utf8(text));
        notice_->Show(!text.empty());
        Layout();
    }

private:
    // Made once: the web engine registers the asset scheme for the process's lifetime, with
    // the first view as the one that answers it, so a second view could not be served.
    void make_web_view() {
        if (web_ != nullptr || web_failed_) return;
        // Created in two steps so the asset scheme exists before the first page load.
        wxWebView* web = wxWebView::New(wxWebViewBackendDefault);
        if (web == nullptr) return show_failure();
        web->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new CompiledAssetHandler()));
        if (!web->Create(this, wxID_ANY, asset_url(page_path_))) {
            delete web;
            return show_failure();
        }
        // The page is the application's own: a browser's Back and Reload have no place on it.
        web->EnableContextMenu(false);
        web_ = web;
        GetSizer()->Add(web_, 1, wxEXPAND);
        if (status_facts_) feed_ = std::make_unique<StatusFeed>(this, web_, status_facts_, check_browsers_);
        Layout();
    }

    void show_failure() {
        web_failed_ = true;
        if (notice_ == nullptr) return;
        notice_->SetLabel(utf8("The status page cannot be shown: the web view could not be created."));
        notice_->Show();
        Layout();
    }

    // A close request (title-bar button, window manager, keyboard shortcut) hides the window
    // while a tray shows the icon. A close that cannot be refused (the application ending) goes on.
    // Quitting the application as a whole never comes this way (the application handles it).
    void on_close(wxCloseEvent& event) {
        if (!event.CanVeto()) {
            event.Skip();
            return;
        }
        event.Veto();
        if (close_outcome(CloseOrigin::window, action_) == CloseOutcome::quit_application) {
            if (quit_) quit_();
            return;
        }
        Hide();
        if (hidden_) hidden_();
    }

    std::string_view page_path_;
    std::function<void()> quit_;
    std::function<std::string()> status_facts_;
    std::function<std::string()> check_browsers_;
    std::function<void()> hidden_;
    wxStaticText* notice_ = nullptr;
    wxWebView* web_ = nullptr;
    bool web_failed_ = false;
    std::unique_ptr<StatusFeed> feed_;
    CloseAction action_ = CloseAction::hide;
};

}  // namespace

std::expected<wxFrame*, std::string> create_main_window(const MainWindowSpec& spec, const wxIconBundle& icons, std::function<void()> quit,
                                                        std::function<std::string()> status_facts, InitialWindow initial,
                                                        std::function<std::string()> check_browsers, std::function<void()> hidden) {
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        return std::unexpected(std::string("no web view is available to show the status page"));
    }
    // The toolkit owns top-level windows and deletes them itself. The web view comes with the
    // first showing (see MainFrame::Show).
    auto* frame = new MainFrame(spec, std::move(quit), std::move(status_facts), std::move(check_browsers), std::move(hidden));
    frame->SetIcons(icons);
    // Shown only when no tray can show the icon.
    auto* notice = new wxStaticText(frame, wxID_ANY, wxString());
    notice->Hide();
    frame->set_notice(notice);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(notice, 0, wxEXPAND | wxALL, frame->FromDIP(6));
    frame->SetSizer(sizer);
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
    platform::activate_application();
    window->Show();
    window->Iconize(false);
    // Raising a top-level window also activates it, which gives it the keyboard focus.
    window->Raise();
}

void hide_main_window() {
    if (auto* window = wxWindow::FindWindowByName(main_window_label)) window->Hide();
}

}  // namespace menu_bar
