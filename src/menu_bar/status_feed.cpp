#include "menu_bar/status_feed.hpp"

#include <wx/toplevel.h>
#include <wx/webview.h>

namespace menu_bar {
namespace {

using namespace std::chrono_literals;

// How often a gathered result is looked for, and how often the facts are gathered anew while
// the window is shown: cheap (a few stats, and a loopback request only when this copy does
// not serve the API).
constexpr int tick_ms = 250;
constexpr auto gather_every = 2s;
// The name the page posts its button's request to (window.webkit.messageHandlers.<name>).
constexpr const char* check_handler = "orvaneCheck";

}  // namespace

StatusFeed::StatusFeed(wxTopLevelWindow* window, wxWebView* web, std::function<std::string()> gather, std::function<std::string()> check)
    : window_(window), web_(web), gather_(std::move(gather)), check_(std::move(check)), timer_(this) {
    Bind(wxEVT_TIMER, &StatusFeed::on_tick, this);
    web_->Bind(wxEVT_WEBVIEW_LOADED, &StatusFeed::on_loaded, this);
    if (check_ && web_->AddScriptMessageHandler(check_handler)) {
        web_->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &StatusFeed::on_page_message, this);
    }
    timer_.Start(tick_ms);
}

StatusFeed::~StatusFeed() {
    timer_.Stop();
    web_->Unbind(wxEVT_WEBVIEW_LOADED, &StatusFeed::on_loaded, this);
    web_->Unbind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &StatusFeed::on_page_message, this);
    // A gathering in flight ends within its port-probe limit; the future waits for it here.
}

void StatusFeed::on_tick(wxTimerEvent&) {
    if (check_pending_.valid() && check_pending_.wait_for(0s) == std::future_status::ready) {
        std::string result;
        try {
            result = check_pending_.get();
        } catch (const std::exception&) {
            result = R"({"ok":false,"lines":[]})";
        }
        // The result is JSON, which is also a JavaScript expression; the page shows it as text.
        if (page_loaded_)
            web_->RunScriptAsync(wxString::FromUTF8("window.orvaneBrowserCheck && window.orvaneBrowserCheck(" + result + ");"));
    }
    if (pending_.valid()) {
        if (pending_.wait_for(0s) != std::future_status::ready) return;
        std::string facts;
        try {
            facts = pending_.get();
        } catch (const std::exception&) {
            // Out of memory while gathering: the page keeps what it shows until the next round.
        }
        if (facts.size() > 2 && facts != shown_) {
            shown_ = std::move(facts);
            show_on_page();
        }
    }
    if (!window_->IsShown() || std::chrono::steady_clock::now() - last_gathered_ < gather_every) return;
    last_gathered_ = std::chrono::steady_clock::now();
    try {
        pending_ = std::async(std::launch::async, gather_);
    } catch (const std::system_error&) {
        // No thread to be had right now: the next tick tries again.
    }
}

void StatusFeed::on_loaded(wxWebViewEvent& event) {
    page_loaded_ = true;
    show_on_page();
    event.Skip();
}

void StatusFeed::on_page_message(wxWebViewEvent& event) {
    // This is the one handler registered, and the page's button its one sender (WebKitGTK's
    // events come without the handler's name); never a second check while one runs.
    const auto handler = event.GetMessageHandler();
    if ((!handler.empty() && handler != check_handler) || check_pending_.valid()) return;
    try {
        check_pending_ = std::async(std::launch::async, check_);
    } catch (const std::system_error&) {
        web_->RunScriptAsync("window.orvaneBrowserCheck && window.orvaneBrowserCheck({\"ok\":false,\"lines\":[]});");
    }
}

void StatusFeed::show_on_page() {
    if (!page_loaded_ || shown_.empty()) return;
    // The facts are JSON, which is also a JavaScript expression; the page shows them as text.
    web_->RunScriptAsync(wxString::FromUTF8("window.orvaneStatus && window.orvaneStatus(" + shown_ + ");"));
}

}  // namespace menu_bar
