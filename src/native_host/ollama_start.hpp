#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace native_host {

/// The command that starts the engine's server from where the installation check found it,
/// by full path: a browser started from the Dock gives its hosts a search path without the
/// folders the engine installs into. The program itself runs `serve`; the application bundle
/// is opened by the system's launcher and runs its own server.
[[nodiscard]] std::vector<std::string> engine_start_command(const std::filesystem::path& location);

}  // namespace native_host
