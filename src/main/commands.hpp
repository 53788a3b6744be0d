#pragma once

#include <optional>
#include <string>

namespace orvane {

/// The command-line modes that run to completion; each returns the exit status.

/// Writes the manifests and prints where, or "Install failed: …" on standard error (status 1).
/// With `user_data_dir`, writes only into that profile folder's NativeMessagingHosts.
/// Then names the browsers found installed and what cannot be done for sandboxed ones.
[[nodiscard]] int run_installer(const std::optional<std::string>& extension_id, const std::optional<std::string>& user_data_dir = {});

/// Starts the host for every browser as that browser would and says, one line per browser,
/// whether it works; status 0 only when every installed browser works.
[[nodiscard]] int run_host_check();

/// Removes this program's per-user manifests and says which, and which were left alone.
[[nodiscard]] int run_uninstaller();

/// The usage: every mode and argument, and where the data and the log live.
[[nodiscard]] int print_help();

/// "orvane-helper " and the version.
[[nodiscard]] int print_version();

}  // namespace orvane
