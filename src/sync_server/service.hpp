#pragma once

#include "sync_server/boost.hpp"

#include "sync_server/async_rw_lock.hpp"
#include "sync_server/connection_table.hpp"
#include "sync_server/probe_bank.hpp"
#include "sync_server/routes.hpp"
#include "sync_server/store_limits.hpp"
#include "sync_server/stored_responses.hpp"
#include "sync_server/sync_writer.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sync_server {

// What the connections of a running server share: its state, its rules and its limits.

/// What every request handler shares for the life of the server.
struct ServerState {
    /// The bank in bank order; never changes after start, so it is read without the lock.
    std::vector<Probe> probes;
    std::filesystem::path responses_path;
    /// Guards what readers see of `responses`: hold it shared to read it, exclusively to publish
    /// saved batches (the sync writer stages and saves without it).
    std::shared_ptr<AsyncRwLock> lock = AsyncRwLock::create();
    /// Built once the bank is read (it indexes the bank).
    std::optional<StoredResponses> responses;
};

/// How long a connection may take over each step before it is closed, so idle and slow
/// clients cannot hold connections open.
struct Timeouts {
    std::chrono::milliseconds header{10'000};  ///< a whole request head, or idle between requests
    std::chrono::milliseconds body{30'000};    ///< a whole sync body
    std::chrono::milliseconds write{30'000};   ///< a whole answer
    std::chrono::milliseconds drain{2'000};    ///< reading away an unread body before closing
};

/// Largest sync body accepted: 2 MiB.
inline constexpr std::size_t sync_body_limit = 2 * 1024 * 1024;

/// Everything a connection needs, shared by all of them.
struct Service {
    std::shared_ptr<ServerState> state;
    // The bank never changes, so these answers are written once.
    std::vector<std::string> next_probe_bodies;
    std::string probe_list_body;
    RouteRules rules;
    Timeouts timeouts;
    StoreLimits limits;
    boost::asio::any_io_executor blocking;
    /// Stores the syncs' batches, one save at a time.
    std::shared_ptr<SyncWriter> writer;
    /// The open connections, kept below the cap (internally synchronised).
    std::shared_ptr<ConnectionTable> connections;
};

}  // namespace sync_server
