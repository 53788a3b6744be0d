#pragma once

#include <filesystem>
#include <string>

namespace installer {

enum class Owner { this_program, another_program, unreadable };

struct Verdict {
    Owner owner;
    std::string detail;  ///< the path the manifest names, or why the file could not be read
};

/// Whose a host manifest is: this program's when its `path` names `self` or the same file
/// (a link to it, another name of the installed executable).
[[nodiscard]] Verdict owner_of(const std::filesystem::path& file, const std::filesystem::path& self);

}  // namespace installer
