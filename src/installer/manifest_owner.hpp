#pragma once

#include <filesystem>
#include <string>

namespace installer {

enum class Owner { this_program, another_program, unreadable };

struct Verdict {
    Owner owner;
    std::string detail;  ///< the path the manifest names, or why the file could not be read
};

/// How a manifest is read. A user's own folders are read refusing a link at the name (and a
/// file that is not the user's own); a package's system-wide manifest is a link to the one
/// copy the package ships, owned by the system, and is read as the browser reads it.
enum class Reading { own_file_only, as_browser_reads };

/// Whose a host manifest is: this program's when its `path` names `self` or the same file
/// (a link to it, another name of the installed executable).
[[nodiscard]] Verdict owner_of(const std::filesystem::path& file, const std::filesystem::path& self,
                               Reading reading = Reading::own_file_only);

}  // namespace installer
