#pragma once

#include "sync_server/boost.hpp"

#include "shared/unique_function.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace sync_server {

/// Readers-writer lock for request handlers that must not block their thread while they
/// wait: a request that cannot have the lock yet queues its continuation, which is run on
/// the executor it named once the lock is granted. Grants go first come, first served, so a
/// steady stream of readers cannot starve a writer, and a reader arriving while a writer
/// waits queues behind it and then sees the writer's whole change.
class AsyncRwLock : public std::enable_shared_from_this<AsyncRwLock> {
public:
    /// A granted hold on the lock; destroying it (or `release`) gives the lock up.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&&) noexcept = default;
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::move(other.lock_);
                exclusive_ = other.exclusive_;
            }
            return *this;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }

        void release() noexcept {
            if (auto lock = std::move(lock_)) lock->unlock(exclusive_);
        }

    private:
        friend class AsyncRwLock;
        Hold(std::shared_ptr<AsyncRwLock> lock, bool exclusive) : lock_(std::move(lock)), exclusive_(exclusive) {}
        std::shared_ptr<AsyncRwLock> lock_;
        bool exclusive_ = false;
    };

    using Continuation = shared::UniqueFunction<void(Hold)>;

    [[nodiscard]] static std::shared_ptr<AsyncRwLock> create() { return std::shared_ptr<AsyncRwLock>(new AsyncRwLock()); }

    /// Runs `then` on `executor` (at once when the caller already runs there and the lock is
    /// free) with a shared hold.
    void lock_shared(const boost::asio::any_io_executor& executor, Continuation then);
    /// The same with an exclusive hold.
    void lock(const boost::asio::any_io_executor& executor, Continuation then);

private:
    AsyncRwLock() = default;

    struct Waiter {
        bool exclusive = false;
        boost::asio::any_io_executor executor;
        Continuation then;
    };

    void request(Waiter waiter);
    void unlock(bool exclusive) noexcept;
    void grant(Waiter waiter);

    std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::deque<Waiter> waiting_;
};

}  // namespace sync_server
