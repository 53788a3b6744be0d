#include "installer/survey.hpp"

#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"
#include "platform/paths.hpp"
#include "shared/env.hpp"
#include "shared/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace installer {

std::vector<FoundManifest> find_native_messaging_hosts(platform::Os os) {
    std::vector<FoundManifest> found;
    const auto home = shared::required_home();
    if (!home) return found;
    // Without our own path every readable manifest counts as another program's.
    const auto self = platform::executable_path().value_or(std::filesystem::path());
    const auto base = platform::browser_base_path(os, *home);
    for (const auto& browser : platform::browser_folders(os)) {
        const auto file = base / browser.folder / fmt::format("{}.json", host_name);
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) continue;
        FoundManifest manifest{std::string(browser.label), shared::utf8_lossy(file.native()),
                               {Owner::unreadable, "not a regular file"}, false};
        if (S_ISREG(info.st_mode)) manifest.verdict = owner_of(file, self);
        if (manifest.verdict.owner != Owner::unreadable) {
            manifest.target_exists = ::access(manifest.verdict.detail.c_str(), F_OK) == 0;
        }
        found.push_back(std::move(manifest));
    }
    return found;
}

}  // namespace installer
