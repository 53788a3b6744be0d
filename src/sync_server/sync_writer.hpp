#pragma once

#include "sync_server/boost.hpp"

#include "sync_server/response.hpp"
#include "sync_server/routes.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sync_server {

struct ServerState;

/// The one writer of the stored responses. Syncs queue their batches here; the writer takes
/// every batch waiting, stages them, writes responses.json once for all of them, and only then
/// lets the readers see them, so that near the store's limit a burst of syncs costs one or two
/// saves rather than one each, and a status or next-probe request never waits for a save (it
/// waits only for the moment the saved batches are published). When the save fails, every
/// batch of that save is rolled back and answered 500: the store is exactly as before.
class SyncWriter : public std::enable_shared_from_this<SyncWriter> {
public:
    /// Called with a sync's answer, on a blocking-work thread.
    using Done = std::function<void(Answer)>;

    SyncWriter(std::shared_ptr<ServerState> state, boost::asio::any_io_executor blocking)
        : state_(std::move(state)), blocking_(std::move(blocking)) {}

    /// Queues a batch; `done` learns how it went once it is saved (or refused).
    void submit(std::vector<Response> batch, Done done);

private:
    struct Waiting {
        std::vector<Response> batch;
        Done done;
        std::size_t added = 0;
        std::optional<Answer> answer;  ///< set once this batch is settled
    };

    void write_waiting();
    void settle(std::vector<Waiting>& group);

    std::shared_ptr<ServerState> state_;
    boost::asio::any_io_executor blocking_;
    std::mutex mutex_;
    std::vector<Waiting> waiting_;
    bool writing_ = false;
};

}  // namespace sync_server
