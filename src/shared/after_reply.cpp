#include "shared/after_reply.hpp"

#include "shared/diagnostics.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace shared {
namespace {

// One request loop a process, on one thread: no lock needed.
std::vector<UniqueFunction<void()>>& pending_work() {
    static std::vector<UniqueFunction<void()>> work;
    return work;
}

}  // namespace

void after_reply(UniqueFunction<void()> work) { pending_work().push_back(std::move(work)); }

void run_after_reply_work() {
    // Taken out first: a piece may leave more work, which then waits for the next reply.
    auto work = std::exchange(pending_work(), {});
    for (auto& piece : work) {
        try {
            piece();
        } catch (const std::exception& ex) {
            diagnostic("work after a reply failed: {}", ex.what());
        }
    }
}

}  // namespace shared
