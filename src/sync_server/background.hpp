#pragma once

namespace sync_server {

/// Starts the sync server the way the menu-bar application needs it: the whole start-up
/// (helper data folder, responses.json, the compiled-in bank, binding 127.0.0.1:7337) runs
/// on threads this module owns, and the call returns at once. It never throws and never
/// ends the process: a port already taken is only recorded in the diagnostic log, and the
/// caller goes on without the API. Only the first call starts anything.
void start_in_background() noexcept;

}  // namespace sync_server
