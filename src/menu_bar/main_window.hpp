#pragma once

#include "menu_bar/app_config.hpp"
#include "menu_bar/close_request.hpp"

#include <wx/iconbndl.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

class wxFrame;

namespace menu_bar {

/// Creates the main window with the status page in a web view, and shows it unless asked not
/// to; it lives in the status window's process (see WindowHost), and its web view comes with its
/// first showing. Closing the window hides it (then `hidden` is called) until `set_close_action`
/// says otherwise; `quit` is called for a close that quits. The window belongs to the toolkit (it
/// is destroyed with the application). `status_facts` gathers what the page shows (a JSON
/// object); the page is kept up to date with it while the window is shown. `check_browsers`,
/// when given, runs the browsers' self-test for the page's button.
[[nodiscard]] std::expected<wxFrame*, std::string> create_main_window(const MainWindowSpec& spec, const wxIconBundle& icons,
                                                                      std::function<void()> quit, std::function<std::string()> status_facts,
                                                                      InitialWindow initial = InitialWindow::shown,
                                                                      std::function<std::string()> check_browsers = {},
                                                                      std::function<void()> hidden = {});

/// Sets what closing the main window does, and the notice shown above the page (none when empty).
void set_close_action(CloseAction action, std::string_view notice);

/// Finds the window labelled "main" and asks it to show itself, leave the minimized state and
/// take keyboard focus, bringing the application to the front (macOS would otherwise leave it
/// behind the active application); without such a window nothing happens.
void show_main_window();

/// Hides the main window, as closing it does while a tray shows the icon.
void hide_main_window();

}  // namespace menu_bar
