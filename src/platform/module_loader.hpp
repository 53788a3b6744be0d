#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform {

/// Which step of loading a module failed, so each caller words its own message.
enum class ModuleStep { locate, load, find_entry };

struct ModuleFailure {
    ModuleStep step;
    std::string text;  ///< the system's or the dynamic loader's words
};

/// Opens `file_name` from the folder of the running executable and returns the address of
/// `symbol` in it. The module stays loaded until the process ends (its static objects and the
/// returned entry point live that long), so there is no handle to close.
[[nodiscard]] std::expected<void*, ModuleFailure> module_entry_beside_executable(std::string_view file_name, const char* symbol);

}  // namespace platform
