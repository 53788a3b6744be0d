#pragma once

#include <wx/app.h>

namespace menu_bar::platform {

/// The application object's base: turns the system's requests to the application as a whole
/// into three calls. On macOS those are Quit from the Dock or the application menu and logout,
/// restart or shutdown (all asked as one "may the application terminate?"), the process ending
/// right after that, and a click on the Dock icon of the running application. The toolkit asks
/// none of them elsewhere.
class SystemApp : public wxApp {
protected:
    /// A quit of the whole application; true lets it go on.
    virtual bool on_application_quit() = 0;
    /// The system ends the process (status 0) as soon as this returns; the event loop does not
    /// run again.
    virtual void on_system_exit() = 0;
    /// The user asks for the running application again.
    virtual void on_reopen() = 0;

#if defined(__WXOSX__)
public:
    bool OSXOnShouldTerminate() override { return on_application_quit(); }
    void OSXOnWillTerminate() override { on_system_exit(); }
    void MacReopenApp() override { on_reopen(); }
#endif
};

}  // namespace menu_bar::platform
