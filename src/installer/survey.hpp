#pragma once

#include "installer/manifest_owner.hpp"
#include "platform/os.hpp"

#include <string>
#include <vector>

namespace installer {

/// A browser's per-user host manifest under our host name, as found now.
struct FoundManifest {
    std::string browser;      ///< "Chrome", "Chromium", …
    std::string file;         ///< the manifest's path (valid UTF-8)
    Verdict verdict;          ///< whose it is, and the path it names
    bool target_exists = false;  ///< whether the path it names is there (a moved or deleted copy is not)
};

/// The manifests the side's browsers would read for our host name, in browser order; a browser
/// without one is not listed. Never fails: without a home folder nothing is found.
[[nodiscard]] std::vector<FoundManifest> find_native_messaging_hosts(platform::Os os = platform::native_os);

}  // namespace installer
