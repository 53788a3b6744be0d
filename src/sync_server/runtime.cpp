#include "sync_server/runtime.hpp"

#include <algorithm>

namespace sync_server {

Runtime::Runtime(unsigned request_threads, unsigned blocking_threads) : blocking_(std::max(1u, blocking_threads)) {
    const unsigned count = std::max(1u, request_threads);
    for (unsigned i = 0; i < count; ++i) {
        // One thread runs each context; others only post to it (the blocking pool does).
        contexts_.push_back(std::make_unique<RequestContext>(1));
        keep_running_.push_back(boost::asio::make_work_guard(*contexts_.back()));
    }
    for (auto& context : contexts_) {
        request_threads_.emplace_back([&io = *context] {
            // A handler never lets an exception out; should one escape all the same, the
            // thread goes back to serving rather than ending the process.
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (...) {}
            }
        });
    }
}

Runtime::~Runtime() { stop_and_join(); }

boost::asio::io_context& Runtime::next_io() noexcept {
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void Runtime::stop_and_join() noexcept {
    if (joined_) return;
    joined_ = true;
    keep_running_.clear();
    for (auto& context : contexts_) context->stop();
    for (auto& thread : request_threads_) thread.join();
    blocking_.stop();
    blocking_.join();
    // Every context's pending handlers go while all contexts are still whole; destroying the
    // contexts one by one would leave a handler of the first reaching into a destroyed second.
    for (auto& context : contexts_) context->shutdown();
}

}  // namespace sync_server
