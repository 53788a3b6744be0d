#pragma once

#include "sync_server/server.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace sync_server {

// The sync server as the application runs it: its start and end recorded as diagnostic
// records, and in the menu-bar application started on threads of its own, trying again while
// the port is taken.

enum class LogLevel { info, warning };

/// Receives the server's diagnostic records (start, end, bind failure).
using LogSink = std::function<void(LogLevel, std::string_view)>;

/// Installs where diagnostic records go. Until a destination is installed they go nowhere:
/// the menu-bar application installs none, so a port already taken stays silent.
void set_log_sink(LogSink sink);

void log_record(LogLevel level, std::string_view text);

/// The server task as the application runs it: `SyncServer::start`, with its start, its end
/// and a start-up failure recorded in the diagnostic log. Nothing when it could not start.
[[nodiscard]] std::unique_ptr<SyncServer> start_server_task(Runtime& runtime, const ServerOptions& options);

/// Starts the sync server the way the menu-bar application needs it: the whole start-up
/// (helper data folder, responses.json, the compiled-in bank, binding 127.0.0.1:7337) runs
/// on threads this module owns, and the call returns at once. It never throws and never
/// ends the process. While the port is taken (another program, or a copy of this one that is
/// quitting) it tries again, soon at first and then at most a minute apart, and serves as
/// soon as it binds; each failed try and the start are recorded in the diagnostic log. Only
/// the first call starts anything.
void start_in_background() noexcept;

/// Stops what `start_in_background` started, in order: no more tries and no new connections,
/// the listener's end recorded, then every thread joined, so a save in progress completes.
/// Returns when that is done; later calls, and a call when nothing started, do nothing.
void stop_background() noexcept;

}  // namespace sync_server
