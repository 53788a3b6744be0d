#pragma once

#include <functional>
#include <string_view>

namespace sync_server {

enum class LogLevel { info, warning };

/// Receives the server's diagnostic records (start, end, bind failure).
using LogSink = std::function<void(LogLevel, std::string_view)>;

/// Installs where diagnostic records go. Until a destination is installed they go nowhere:
/// the menu-bar application installs none, so a port already taken stays silent.
void set_log_sink(LogSink sink);

void log_record(LogLevel level, std::string_view text);

}  // namespace sync_server
