#include "sync_server/sync_writer.hpp"

#include "shared/diagnostics.hpp"
#include "sync_server/answers.hpp"
#include "sync_server/service.hpp"
#include "sync_server/response_store.hpp"

#include <boost/asio/post.hpp>

#include <exception>
#include <string>

namespace sync_server {

void SyncWriter::submit(std::vector<Response> batch, Done done) {
    bool start = false;
    {
        const std::scoped_lock hold(mutex_);
        waiting_.push_back(Waiting{std::move(batch), std::move(done)});
        start = !std::exchange(writing_, true);
    }
    if (start) boost::asio::post(blocking_, [self = shared_from_this()] { self->write_waiting(); });
}

void SyncWriter::write_waiting() {
    std::vector<Waiting> group;
    {
        const std::scoped_lock hold(mutex_);
        group.swap(waiting_);
        if (group.empty()) {
            writing_ = false;
            return;
        }
    }
    auto& store = *state_->responses;
    bool any_staged = false;
    std::optional<std::string> failure;
    try {
        for (auto& waiting : group) {
            if (auto added = store.stage(std::move(waiting.batch)); added) {
                waiting.added = *added;
                any_staged = true;
            } else {
                waiting.answer = store_refused(added.error().status, std::move(added.error().text));
            }
        }
        // A refused batch stored nothing and needs no save; every other sync is followed by one.
        if (any_staged) {
            if (auto saved = save_responses_atomic(state_->responses_path, store.text()); !saved) failure = saved.error();
        }
    } catch (const std::exception& ex) {
        shared::diagnostic("sync failed: {}", ex.what());
        failure = std::string();
    }
    if (failure || !any_staged) {
        // Nothing of this group reaches the readers: the store is as it was before it.
        store.roll_back();
        for (auto& waiting : group) {
            if (waiting.answer) continue;
            waiting.answer = !failure || failure->empty()
                                 ? Answer{500, "Internal error while storing the responses", "text/plain; charset=utf-8", {}, Cors::simple}
                                 : save_failed(*failure);
        }
        settle(group);
        return boost::asio::post(blocking_, [self = shared_from_this()] { self->write_waiting(); });
    }
    // Saved: the readers see the new records from now on.
    state_->lock->lock(blocking_, [self = shared_from_this(), group = std::move(group)](AsyncRwLock::Hold hold) mutable {
        self->state_->responses->publish();
        hold.release();
        for (auto& waiting : group) {
            if (!waiting.answer) waiting.answer = Answer{200, sync_summary_body(waiting.added), "application/json", {}, Cors::simple};
        }
        self->settle(group);
        self->write_waiting();
    });
}

void SyncWriter::settle(std::vector<Waiting>& group) {
    for (auto& waiting : group) waiting.done(std::move(*waiting.answer));
}

}  // namespace sync_server
