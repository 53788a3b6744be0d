#pragma once

#include "platform/os.hpp"

#include <span>
#include <string_view>

namespace platform {

/// One browser whose per-user native messaging host folder the installer serves.
struct BrowserFolder {
    std::string_view label;   ///< shown in messages: "Chrome", "Edge", …
    std::string_view folder;  ///< relative to the base folder below
};

/// The base folder of a side's browser folders, relative to HOME.
[[nodiscard]] std::string_view browser_base_folder(Os os) noexcept;

/// A side's browsers in the order they are served.
[[nodiscard]] std::span<const BrowserFolder> browser_folders(Os os) noexcept;

}  // namespace platform
