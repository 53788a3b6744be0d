#include "main/menu_bar_log.hpp"

#include "platform/data_folders.hpp"
#include "shared/log_file.hpp"
#include "sync_server/log.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>

namespace orvane {

std::unique_ptr<shared::LogFile> start_menu_bar_log(StartWindow window) {
    auto log = shared::LogFile::open(platform::log_file_path());
    if (!log) {
        fmt::print(stderr, "[orvane-helper] no log file: {}\n", log.error());
        return nullptr;
    }
    (*log)->append(fmt::format("orvane-helper {} started (pid {}){}", ORVANE_VERSION, ::getpid(),
                               window == StartWindow::hidden ? " in the background" : ""));
    // The log outlives the sync server's use of it: it is released only when main returns,
    // and the server's threads end with the process.
    shared::LogFile* sink = log->get();
    sync_server::set_log_sink([sink](sync_server::LogLevel level, std::string_view text) {
        sink->append(fmt::format("{}: {}", level == sync_server::LogLevel::warning ? "warning" : "info", text));
    });
    return std::move(*log);
}

}  // namespace orvane
