#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

class wxTopLevelWindow;
class wxWebView;
class wxWebViewEvent;

namespace menu_bar {

/// Keeps the status page's facts true while the window is shown: gathers them off the GUI
/// thread every two seconds (gathering may wait on the API port) and hands the page the JSON
/// whenever it changed, and again after each page load. With `check`, the page's "Check
/// browsers" button runs the browsers' self-test off the GUI thread (one at a time) and the
/// page is handed its result.
class StatusFeed final : public wxEvtHandler {
public:
    StatusFeed(wxTopLevelWindow* window, wxWebView* web, std::function<std::string()> gather, std::function<std::string()> check = {});
    ~StatusFeed() override;
    StatusFeed(const StatusFeed&) = delete;
    StatusFeed& operator=(const StatusFeed&) = delete;

private:
    void on_tick(wxTimerEvent& event);
    void on_loaded(wxWebViewEvent& event);
    void on_page_message(wxWebViewEvent& event);
    void show_on_page();

    wxTopLevelWindow* window_;
    wxWebView* web_;
    std::function<std::string()> gather_;
    std::function<std::string()> check_;
    std::future<std::string> check_pending_;
    wxTimer timer_;
    std::future<std::string> pending_;
    std::chrono::steady_clock::time_point last_gathered_{};
    std::string shown_;
    bool page_loaded_ = false;
};

}  // namespace menu_bar
