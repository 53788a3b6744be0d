#include "lib/main_window.hpp"

#include "lib/asset_scheme.hpp"

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/webview.h>

namespace menu_bar {
namespace {

constexpr const char* main_window_label = "main";

wxString utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

// A close request (title-bar button, window manager, keyboard shortcut) hides the window: the
// application lives in the tray. A close that cannot be refused (the application ending) goes on.
void hide_instead_of_closing(wxCloseEvent& event) {
    if (!event.CanVeto()) {
        event.Skip();
        return;
    }
    event.Veto();
    if (auto* window = dynamic_cast<wxWindow*>(event.GetEventObject())) window->Hide();
}

}  // namespace

std::expected<wxFrame*, std::string> create_main_window(const MainWindowSpec& spec, const wxIconBundle& icons,
                                                      InitialWindow initial) {
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        return std::unexpected(std::string("no web view is available to show the status page"));
    }
    // The toolkit owns top-level windows and deletes them itself.
    auto* frame = new wxFrame(nullptr, wxID_ANY, utf8(spec.title), wxDefaultPosition, wxDefaultSize,
                              wxDEFAULT_FRAME_STYLE, main_window_label);
    frame->SetIcons(icons);
    frame->Bind(wxEVT_CLOSE_WINDOW, hide_instead_of_closing);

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
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(web, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(frame->FromDIP(wxSize(spec.width, spec.height)));
    if (initial == InitialWindow::shown) frame->Show();
    return frame;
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
