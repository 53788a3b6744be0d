#pragma once

#include "platform/os.hpp"

#include <expected>
#include <string>
#include <vector>

namespace installer {

/// What a removal run found in the browsers' per-user folders.
struct RemovalReport {
    std::vector<std::string> removed;     ///< manifests that named this program, now gone
    std::vector<std::string> left_alone;  ///< files under our host name left, each with the reason
    std::vector<std::string> failures;    ///< manifests of this program that could not be removed, with why
};

/// Removes the native messaging host manifests of the side's browsers (the per-user folders
/// the installer writes) whose `path` names this program, by path or as the same file. A
/// manifest of another program (another copy, a packaged install) and anything that is not
/// a regular file are left alone. Errors only when HOME is not set or this program's own
/// path is unknown.
[[nodiscard]] std::expected<RemovalReport, std::string> remove_native_messaging_host(platform::Os os = platform::native_os);

}  // namespace installer
