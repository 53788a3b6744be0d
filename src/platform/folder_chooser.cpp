#include "platform/folder_chooser.hpp"

#include "platform/applescript.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <vector>

namespace platform {

std::string choose_folder_script(std::string_view prompt) {
    return fmt::format("POSIX path of (choose folder with prompt \"{}\")", applescript_escape(prompt));
}

std::expected<std::optional<std::string>, std::string> choose_folder(std::string_view prompt, Os os) {
    const std::vector<std::string> argv =
        os == Os::macos ? std::vector<std::string>{"osascript", "-e", choose_folder_script(prompt)}
                        : std::vector<std::string>{"zenity", "--file-selection", "--directory", fmt::format("--title={}", prompt)};
    const auto run = shared::run_process(argv);
    if (!run) return std::unexpected(fmt::format("{} spawn: {}", argv[0], run.error()));
    // A cancelled chooser and a failed script look the same from here: both are "no folder".
    if (!run->succeeded()) return std::nullopt;
    const std::string answer = shared::utf8_lossy(run->out);
    const auto path = shared::trim(answer);
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

}  // namespace platform
