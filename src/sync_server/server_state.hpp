#pragma once

#include "sync_server/async_rw_lock.hpp"
#include "sync_server/probe.hpp"
#include "sync_server/stored_responses.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace sync_server {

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

}  // namespace sync_server
