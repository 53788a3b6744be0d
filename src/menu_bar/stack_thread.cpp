/*
 * Runs a callable to completion on a new pthread with a chosen stack size, blocking the caller
 * until the thread is joined. A small RAII wrapper destroys the attribute object on every return
 * path.
 */
#include "menu_bar/stack_thread.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>

namespace menu_bar {
namespace {

// Entry point for pthread_create; `work` is the caller's std::function, which stays alive until
// the join.
void* run_work(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

// Owns an initialised pthread attribute object.
class ThreadAttributes {
public:
    // ok_ records whether init succeeded, so the destructor destroys only an initialised object.
    ThreadAttributes() { ok_ = ::pthread_attr_init(&attr_) == 0; }
    ~ThreadAttributes() {
        if (ok_) ::pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] pthread_attr_t* get() noexcept { return &attr_; }

private:
    pthread_attr_t attr_{};
    bool ok_ = false;
};

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
    ThreadAttributes attributes;
    if (!attributes.ok()) return std::unexpected(std::string("cannot prepare a thread"));
    // A size below the system minimum is rejected with EINVAL, and strerror puts that into the
    // message.
    if (const int err = ::pthread_attr_setstacksize(attributes.get(), stack_size); err != 0) {
        return std::unexpected(fmt::format("cannot set a thread's stack size: {}", std::strerror(err)));
    }
    pthread_t thread{};
    // The callee only reads `work`, which outlives the thread because we join it below.
    if (const int err = ::pthread_create(&thread, attributes.get(), run_work, const_cast<std::function<void()>*>(&work)); err != 0) {
        return std::unexpected(fmt::format("cannot start a thread: {}", std::strerror(err)));
    }
    ::pthread_join(thread, nullptr);
    return {};
}

}  // namespace menu_bar
