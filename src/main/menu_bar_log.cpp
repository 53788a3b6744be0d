#include "main/menu_bar_log.hpp"

#include "platform/data_folders.hpp"
#include "shared/log_file.hpp"
#include "sync_server/log.hpp"
#include "shared/diagnostics.hpp"
#include "shared/version.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>

namespace orvane {

std::shared_ptr<shared::LogFile> start_menu_bar_log(StartWindow window) {
    auto log = shared::LogFile::open(platform::log_file_path());
    if (!log) {
        shared::diagnostic("no log file: {}", log.error());
        return nullptr;
    }
    std::shared_ptr<shared::LogFile> file = std::move(*log);
    file->append(fmt::format("orvane-helper {} started (pid {}){}", shared::version_text, ::getpid(),
                             window == StartWindow::hidden ? " in the background" : ""));
    // Every diagnostic line of the application (and of the menu-bar module, through its hook)
    // is kept in the log as well as shown on standard error.
    shared::set_diagnostic_copy([file](std::string_view line) { file->append(line); });
    // The sink shares the log: the server's threads may still record after main returns.
    sync_server::set_log_sink([file](sync_server::LogLevel level, std::string_view text) {
        file->append(fmt::format("{}: {}", level == sync_server::LogLevel::warning ? "warning" : "info", text));
    });
    return file;
}

}  // namespace orvane
