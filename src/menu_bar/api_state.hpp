#pragma once

#include "sync_server/server_task.hpp"

#include <string>
#include <string_view>

namespace menu_bar {

/// What this process's sync server said about itself.
struct ApiState {
    enum class Phase { starting, serving, stopped } phase = Phase::starting;
    std::string reason;  ///< why it stopped or could not start, in the server's words
};

/// Takes one record of the sync server: its start (listening), a failure to bind or its end.
void note_server_record(sync_server::LogLevel level, std::string_view text);

[[nodiscard]] ApiState api_state();

}  // namespace menu_bar
