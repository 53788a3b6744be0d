#pragma once

// Asio in Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace sync_server {

/// The threads the server runs on: a few request threads that handle connections and never
/// wait on files, and blocking-work threads for loading and saving. Destroying the runtime
/// stops both and joins every thread.
class Runtime {
public:
    static constexpr unsigned default_request_threads = 2;
    static constexpr unsigned default_blocking_threads = 2;

    explicit Runtime(unsigned request_threads = default_request_threads,
                     unsigned blocking_threads = default_blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// Stops both pools and joins their threads; work not yet run is dropped. Idempotent.
    void stop_and_join() noexcept;

    [[nodiscard]] boost::asio::io_context& io() noexcept { return io_; }
    [[nodiscard]] boost::asio::any_io_executor blocking_executor() noexcept { return blocking_.get_executor(); }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> request_threads_;
    bool joined_ = false;
};

}  // namespace sync_server
