#pragma once

namespace sync_server {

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
