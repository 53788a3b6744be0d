#include "sync_server/runtime.hpp"

#include <algorithm>

namespace sync_server {

Runtime::Runtime(unsigned request_threads, unsigned blocking_threads)
    : io_(static_cast<int>(std::max(1u, request_threads))),
      keep_running_(boost::asio::make_work_guard(io_)),
      blocking_(std::max(1u, blocking_threads)) {
    for (unsigned i = 0; i < std::max(1u, request_threads); ++i) {
        request_threads_.emplace_back([this] {
            // A handler never lets an exception out; should one escape all the same, the
            // thread goes back to serving rather than ending the process.
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (...) {
                }
            }
        });
    }
}

Runtime::~Runtime() { stop_and_join(); }

void Runtime::stop_and_join() noexcept {
    if (joined_) return;
    joined_ = true;
    keep_running_.reset();
    io_.stop();
    for (auto& thread : request_threads_) thread.join();
    blocking_.stop();
    blocking_.join();
}

}  // namespace sync_server
