#pragma once

#include "lib/app_config.hpp"

#include <wx/iconbndl.h>

#include <expected>
#include <string>

class wxFrame;

namespace menu_bar {

/// Whether the main window appears at start (not when started at login with --background).
enum class InitialWindow { shown, hidden };

/// Creates the main window with the status page in a web view, and shows it unless asked not
/// to. Closing the window only hides it. The window belongs to the toolkit (it is destroyed
/// with the application).
[[nodiscard]] std::expected<wxFrame*, std::string> create_main_window(const MainWindowSpec& spec,
                                                                      const wxIconBundle& icons,
                                                                      InitialWindow initial = InitialWindow::shown);

/// Finds the window labelled "main" and asks it to show itself, leave the minimized state and
/// take keyboard focus; without such a window nothing happens.
void show_main_window();

}  // namespace menu_bar
