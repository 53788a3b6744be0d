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

std::function<void()> ConnectionTable::pick_idlest() {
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
    if (idlest == nullptr) return {};
    idlest->closing_ = true;
    ++closing_;
    return idlest->close_;
}

std::shared_ptr<ConnectionTable::Entry> ConnectionTable::admit(std::function<void()> close) {
    std::vector<std::function<void()>> to_close;
    auto entry = std::make_shared<Entry>();
    entry->close_ = std::move(close);
    entry->waiting_on_client();
    const auto limit = cap();
    bool admitted = false;
    {
        const std::scoped_lock hold(mutex_);
        // More than one when the cap has come down since (the open-file limit was lowered).
        while (entries_.size() - closing_ >= limit) {
            auto closer = pick_idlest();
            if (!closer) break;
            to_close.push_back(std::move(closer));
        }
        if (entries_.size() - closing_ < limit) {
            entry->slot_ = entries_.size();
            entry->in_table_ = true;
            entries_.push_back(entry.get());
            admitted = true;
        }
    }
    // Outside the lock: the connection may run on this very thread and leave at once.
    for (const auto& closer : to_close) closer();
    if (!admitted) return nullptr;
    return entry;
}

bool ConnectionTable::close_idlest() {
    std::function<void()> closer;
    {
        const std::scoped_lock hold(mutex_);
        closer = pick_idlest();
    }
    if (!closer) return false;
    closer();
    return true;
}

std::size_t ConnectionTable::cap() const { return cap_ != 0 ? cap_ : connection_cap(); }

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
