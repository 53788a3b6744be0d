#pragma once

#include "sync_server/server_task.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace menu_bar {

// The local API as the application sees it: whether this process serves it (from its sync
// server's own records), and otherwise who holds its port (asked as a client).

/// What this process's sync server said about itself.
struct ApiState {
    enum class Phase { starting, serving, stopped } phase = Phase::starting;
    std::string reason;  ///< why it stopped or could not start, in the server's words
};

/// Takes one record of the sync server: its start (listening), a failure to bind or its end.
void note_server_record(sync_server::LogLevel level, std::string_view text);

[[nodiscard]] ApiState api_state();

/// Who answers on the loopback API port, as a client sees it.
struct PortHolder {
    enum class Kind {
        nobody,          ///< nothing listens
        this_program,    ///< a copy of this program: GET /api/status answers as ours does
        another_program  ///< something else listens: no answer, or not ours
    } kind = Kind::nobody;
    std::string version;  ///< the version a copy of this program reports, at most `shown_version_length` characters
    /// The listener belongs to another user of this computer (its owner from the system's
    /// socket table): a copy of this program there serves only that user.
    bool another_user = false;
};

/// The most characters of a holder's version that are shown; a longer one is cut, with "…".
inline constexpr std::size_t shown_version_length = 32;

/// Asks 127.0.0.1:`port` for /api/status, waiting at most `limit` in all (a program that
/// accepts and never answers is "another program" once the time is up).
[[nodiscard]] PortHolder who_holds_port(unsigned short port, std::chrono::milliseconds limit);

}  // namespace menu_bar
