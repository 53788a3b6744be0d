#include "sync_server/connection_table.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace sync_server {
namespace {

constexpr std::int64_t not_waiting = std::numeric_limits<std::int64_t>::max();

std::int64_t now_ticks() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

void ConnectionTable::Entry::waiting_on_client() noexcept { waiting_since_.store(now_ticks(), std::memory_order_relaxed); }

void ConnectionTable::Entry::busy() noexcept { waiting_since_.store(not_waiting, std::memory_order_relaxed); }

std::shared_ptr<ConnectionTable::Entry> ConnectionTable::admit(std::function<void()> close) {
    std::function<void()> close_idlest;
    auto entry = std::make_shared<Entry>();
    entry->close_ = std::move(close);
    entry->waiting_on_client();
    {
        const std::scoped_lock hold(mutex_);
        if (entries_.size() - closing_ >= cap_) {
            Entry* idlest = nullptr;
            std::int64_t since = not_waiting;
            for (Entry* candidate : entries_) {
                if (candidate->closing_) continue;
                const auto waiting = candidate->waiting_since_.load(std::memory_order_relaxed);
                if (waiting < since) {
                    since = waiting;
                    idlest = candidate;
                }
            }
            if (idlest == nullptr) return nullptr;
            idlest->closing_ = true;
            ++closing_;
            close_idlest = idlest->close_;
        }
        entry->slot_ = entries_.size();
        entry->in_table_ = true;
        entries_.push_back(entry.get());
    }
    // Outside the lock: the connection may run on this very thread and leave at once.
    if (close_idlest) close_idlest();
    return entry;
}

void ConnectionTable::spared(Entry& entry) {
    const std::scoped_lock hold(mutex_);
    if (!entry.closing_) return;
    entry.closing_ = false;
    --closing_;
}

void ConnectionTable::leave(Entry& entry) {
    const std::scoped_lock hold(mutex_);
    if (!entry.in_table_) return;
    Entry* last = entries_.back();
    entries_[entry.slot_] = last;
    last->slot_ = entry.slot_;
    entries_.pop_back();
    entry.in_table_ = false;
    if (entry.closing_) {
        entry.closing_ = false;
        --closing_;
    }
}

std::size_t ConnectionTable::size() const {
    const std::scoped_lock hold(mutex_);
    return entries_.size();
}

std::size_t connection_cap_for(std::uint64_t file_limit) {
    constexpr std::uint64_t most = 1024;
    const std::uint64_t kept_for_the_rest = std::max<std::uint64_t>(128, file_limit / 4);
    const std::uint64_t cap =
        file_limit > kept_for_the_rest + 16 ? file_limit - kept_for_the_rest : std::max<std::uint64_t>(1, file_limit / 2);
    return static_cast<std::size_t>(std::min(cap, most));
}

std::size_t connection_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return connection_cap_for(1 << 20);
    return connection_cap_for(limit.rlim_cur);
}

}  // namespace sync_server
