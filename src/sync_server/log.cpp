/*
 * Keeps one process-wide log destination behind a mutex, so installing a sink and emitting a
 * record never run at once; records emitted while no sink is installed are dropped.
 */
#include "sync_server/log.hpp"

#include <mutex>

namespace sync_server {
namespace {

std::mutex sink_mutex;
LogSink& installed_sink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void set_log_sink(LogSink sink) {
    const std::scoped_lock hold(sink_mutex);
    installed_sink() = std::move(sink);
}

void log_record(LogLevel level, std::string_view text) {
    const std::scoped_lock hold(sink_mutex);
    // The sink runs while the mutex is held, so a sink that logs or installs a sink itself would
    // deadlock.
    if (installed_sink()) installed_sink()(level, text);
}

}  // namespace sync_server
