#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

enum class Mode { browser_bridge, tool_server, installer, menu_bar };

struct ModeChoice {
    Mode mode = Mode::menu_bar;
    std::optional<std::string> extension_id;  ///< installer only: the argument after the flag
};

/// Picks the mode from the arguments after the program name. Arguments are compared as raw
/// bytes, so text that is not UTF-8 simply matches nothing.
[[nodiscard]] ModeChoice select_mode(std::span<const std::string_view> args);

}  // namespace orvane
