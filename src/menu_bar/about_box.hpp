#pragma once

#include "menu_bar/app_config.hpp"

#include <wx/iconbndl.h>

namespace menu_bar {

/// The About dialog: the product's name, version, description, copyright and licence (the one
/// the package states). The project names no website, so the dialog shows none. Not modal:
/// the tray and the window stay usable while it is open.
void show_about_box(const Identity& identity, const wxIconBundle& icons);

}  // namespace menu_bar
