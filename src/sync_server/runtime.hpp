#pragma once

#include "sync_server/boost.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace sync_server {

/// The threads the server runs on: a few request threads that handle connections and never
/// wait on files, and blocking-work threads for loading and saving. Each request thread runs
/// an I/O context of its own and connections are dealt out among them, so a connection's
/// handlers always run on one thread and need no locking among themselves. Destroying the
/// runtime stops everything and joins every thread.
class Runtime {
public:
    static constexpr unsigned default_request_threads = 2;
    static constexpr unsigned default_blocking_threads = 2;

    explicit Runtime(unsigned request_threads = default_request_threads, unsigned blocking_threads = default_blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// Stops both pools and joins their threads; work not yet run is dropped. Idempotent.
    void stop_and_join() noexcept;

    /// The I/O context of the first request thread (the listener's).
    [[nodiscard]] boost::asio::io_context& io() noexcept { return *contexts_.front(); }
    /// The request threads' I/O contexts in turn, for spreading connections.
    [[nodiscard]] boost::asio::io_context& next_io() noexcept;
    [[nodiscard]] boost::asio::any_io_executor blocking_executor() noexcept { return blocking_.get_executor(); }

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    /// An I/O context whose pending work can be dropped while its neighbours still exist: a
    /// pending accept on one context holds a socket of another, and dropping it makes that
    /// socket, which needs the other context's services.
    class RequestContext : public boost::asio::io_context {
    public:
        using io_context::io_context;
        using io_context::shutdown;
    };

    std::vector<std::unique_ptr<RequestContext>> contexts_;
    std::vector<WorkGuard> keep_running_;
    std::atomic<std::size_t> next_ = 0;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> request_threads_;
    bool joined_ = false;
};

}  // namespace sync_server
