#include "menu_bar/app_log.hpp"

#include "menu_bar/api_port.hpp"

#include "platform/data_folders.hpp"
#include "shared/log_file.hpp"
#include "sync_server/server_task.hpp"
#include "shared/diagnostics.hpp"
#include "shared/version.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>

namespace menu_bar {

std::shared_ptr<shared::LogFile> start_app_log(StartWindow window) {
    auto log = shared::LogFile::open(platform::log_file_path());
    std::shared_ptr<shared::LogFile> file;
    if (log) {
        file = std::move(*log);
    } else {
        shared::diagnostic("no log file: {}", log.error());
    }
    // The status window learns from the server's records whether this process serves the API;
    // the sink shares the log: the server's threads may still record after main returns.
    sync_server::set_log_sink([file](sync_server::LogLevel level, std::string_view text) {
        note_server_record(level, text);
        if (file) file->append(fmt::format("{}: {}", level == sync_server::LogLevel::warning ? "warning" : "info", text));
    });
    if (!file) return nullptr;
    file->append(fmt::format("orvane-helper {} started (pid {}){}", shared::version_text, ::getpid(),
                             window == StartWindow::hidden ? " in the background" : ""));
    // Every diagnostic line of the application (and of the menu-bar module, through its hook)
    // is kept in the log as well as shown on standard error.
    shared::set_diagnostic_copy([file](std::string_view line) { file->append(line); });
    return file;
}

}  // namespace menu_bar
