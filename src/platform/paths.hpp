#pragma once

// Where the program and its own files are: the executable, the modules beside it, the
// temporary folders it shares between its processes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// Path of the running executable as the system reports it; the error is the system's description.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

/// Whether `path` names the file this process runs from: an executable regular file that is
/// (on Linux) the very file the process was started from, not one put there since.
[[nodiscard]] bool is_running_executable(const std::filesystem::path& path);

/// The per-user temporary folder the system offers (macOS: the user's confstr folder;
/// Linux: XDG_RUNTIME_DIR when set), or nothing.
[[nodiscard]] std::optional<std::filesystem::path> user_temp_dir();

/// Where helper processes of one user share temporary files (job, result and undo files, the
/// pull job, logs): TMPDIR when set and not empty, else `user_temp_dir()`, else a private
/// folder of this user's in /tmp, "/tmp/orvane-helper-{uid}". That folder is created 0700 and
/// refused (the error says why) when it is a symbolic link, belongs to another user or is
/// writable by others: in the shared /tmp anyone could have made it first. The files in any of
/// these folders are still checked one by one when opened (shared/private_file.hpp).
[[nodiscard]] std::expected<std::filesystem::path, std::string> temp_dir();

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
