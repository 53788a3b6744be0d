#pragma once

#include "menu_bar/close_request.hpp"
#include "menu_bar/window_channel.hpp"

#include <wx/event.h>
#include <wx/timer.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace menu_bar {

/// What the status window's process asks of the application.
struct WindowHostServices {
    /// The page's facts as a JSON object; may block briefly, called off the GUI thread.
    std::function<std::string()> status_facts;
    /// The browsers' self-test as a JSON object; takes seconds, called off the GUI thread.
    std::function<std::string()> check_browsers;
    /// The user asked the window to quit the application (its shortcut, or closing it while
    /// closing quits). Called on the GUI thread.
    std::function<void()> quit;
};

/// The main window, shown by a process of its own (this program started again with the status
/// window's flag): the web view it holds starts the web engine's processes, which cost most of
/// the application's memory and never all go while the process that made them lives. The
/// process starts when the window is first shown and ends once the window has stayed hidden
/// for a minute, so an application in the background is only its icon, its API and its loop.
class WindowHost final : public wxEvtHandler {
public:
    /// `program` is this program's path; empty, no window can be shown.
    WindowHost(std::string program, WindowHostServices services);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    /// Shows the window (starting its process when it has none): shown, not minimized, raised.
    void show();
    /// Hides the window, as closing it does while a tray shows the icon.
    void hide();
    /// What closing the window does, and the notice shown above the page (none when empty).
    void set_close_action(CloseAction action, std::string_view notice);

private:
    struct Child;
    void start();
    void end();
    void on_message(WindowMessage message);
    void send_close_action();

    std::string program_;
    WindowHostServices services_;
    std::unique_ptr<Child> child_;
    bool shown_ = false;
    CloseAction action_ = CloseAction::hide;
    std::string notice_;
    wxTimer release_timer_;
};

}  // namespace menu_bar
