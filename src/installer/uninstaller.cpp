#include "installer/uninstaller.hpp"

#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"
#include "platform/paths.hpp"
#include "shared/env.hpp"
#include "shared/files.hpp"
#include "shared/json/json.hpp"
#include "shared/private_file.hpp"
#include "shared/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace installer {

std::expected<RemovalReport, std::string> remove_native_messaging_host(platform::Os os) {
    const auto self = platform::executable_path();
    if (!self) return std::unexpected(fmt::format("could not resolve own binary path: {}", self.error()));
    const auto home = shared::required_home();
    if (!home) return std::unexpected(home.error());
    const auto base = platform::browser_base_path(os, *home);

    RemovalReport report;
    for (const auto& browser : platform::browser_folders(os)) {
        const auto file = base / browser.folder / fmt::format("{}.json", host_name);
        const auto shown = shared::utf8_lossy(file.native());
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) continue;  // nothing there
        if (!S_ISREG(info.st_mode)) {
            report.left_alone.push_back(fmt::format("{} (not a regular file)", shown));
            continue;
        }
        const auto verdict = owner_of(file, *self);
        switch (verdict.owner) {
            case Owner::another_program:
                report.left_alone.push_back(fmt::format("{} (names {})", shown, shared::utf8_lossy(verdict.detail)));
                break;
            case Owner::unreadable: report.left_alone.push_back(fmt::format("{} (cannot be read: {})", shown, verdict.detail)); break;
            case Owner::this_program:
                if (::unlink(file.c_str()) != 0) {
                    report.failures.push_back(fmt::format("{}: {}", shown, shared::errno_description(errno)));
                } else {
                    report.removed.push_back(shown);
                }
                break;
        }
    }
    return report;
}

}  // namespace installer
