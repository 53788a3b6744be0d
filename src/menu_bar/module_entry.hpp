#pragma once

// What the entry points of the two GUI modules (the application's and the status window's)
// share: the start before the toolkit, and the toolkit's run.

#include "menu_bar/app_config.hpp"
#include "menu_bar/platform/display.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

class wxApp;

namespace menu_bar {

/// Sends the module's diagnostic lines through `writer` (null: standard error), makes sure a
/// display can be reached for `graphics` and builds the configuration. On failure the reason
/// has been said, and the error is the entry point's exit status.
[[nodiscard]] std::expected<AppConfig, int> start_module(void (*writer)(const char* line), platform::GraphicsUse graphics);

/// Runs the toolkit with the application `make_app` creates (the toolkit owns it and deletes it
/// when it ends), toolkit assertions and log messages going to standard error as single lines,
/// never into a dialog box nobody may be looking at. `failure` is where the application says
/// why it could not start: then "<failed>: <failure>" is said and the status is 1; otherwise it
/// is the toolkit's.
[[nodiscard]] int run_toolkit(const std::function<wxApp*()>& make_app, const std::string& failure, std::string_view failed);

}  // namespace menu_bar
