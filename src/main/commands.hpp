#pragma once

#include <optional>
#include <string>

namespace orvane {

/// The command-line modes that run to completion; each returns the exit status.

/// Writes the manifests and prints where, or "Install failed: …" on standard error (status 1).
[[nodiscard]] int run_installer(const std::optional<std::string>& extension_id);

/// Removes this program's per-user manifests and says which, and which were left alone.
[[nodiscard]] int run_uninstaller();

/// The usage: every mode and argument, and where the data and the log live.
[[nodiscard]] int print_help();

/// "orvane-helper " and the version.
[[nodiscard]] int print_version();

}  // namespace orvane
