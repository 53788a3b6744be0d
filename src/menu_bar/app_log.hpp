#pragma once

#include "menu_bar/module_loader.hpp"

#include <memory>

namespace shared {
class LogFile;
}

namespace menu_bar {

/// Opens the menu-bar application's log (`platform::log_file_path`), records the start and
/// routes the sync server's records (its start, the result of binding its port, its end) there
/// and to the status window's account of the API.
/// Nothing when the log cannot be opened; that is said once on standard error.
[[nodiscard]] std::shared_ptr<shared::LogFile> start_app_log(StartWindow window);

}  // namespace menu_bar
