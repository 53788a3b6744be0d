#include "sync_server/async_rw_lock.hpp"

#include <boost/asio/dispatch.hpp>

#include <vector>

namespace sync_server {

void AsyncRwLock::lock_shared(const boost::asio::any_io_executor& executor, Continuation then) {
    request(Waiter{false, executor, std::move(then)});
}

void AsyncRwLock::lock(const boost::asio::any_io_executor& executor, Continuation then) {
    request(Waiter{true, executor, std::move(then)});
}

void AsyncRwLock::request(Waiter waiter) {
    {
        const std::scoped_lock hold(mutex_);
        const bool free = waiter.exclusive ? !writer_ && readers_ == 0 : !writer_;
        // Anyone already queued goes first, even when the lock could be shared right now.
        if (!free || !waiting_.empty()) {
            waiting_.push_back(std::move(waiter));
            return;
        }
        if (waiter.exclusive) {
            writer_ = true;
        } else {
            ++readers_;
        }
    }
    grant(std::move(waiter));
}

void AsyncRwLock::grant(Waiter waiter) {
    Hold hold(shared_from_this(), waiter.exclusive);
    auto executor = waiter.executor;
    boost::asio::dispatch(executor, [then = std::move(waiter.then), hold = std::move(hold)]() mutable { then(std::move(hold)); });
}

void AsyncRwLock::unlock(bool exclusive) noexcept {
    std::vector<Waiter> granted;
    {
        const std::scoped_lock hold(mutex_);
        if (exclusive) {
            writer_ = false;
        } else {
            --readers_;
        }
        while (!waiting_.empty()) {
            Waiter& next = waiting_.front();
            if (next.exclusive) {
                if (writer_ || readers_ > 0) break;
                writer_ = true;
                granted.push_back(std::move(next));
                waiting_.pop_front();
                break;
            }
            if (writer_) break;
            ++readers_;
            granted.push_back(std::move(next));
            waiting_.pop_front();
        }
    }
    for (auto& waiter : granted) grant(std::move(waiter));
}

}  // namespace sync_server
