/*
 * Tracks which bank positions are still unanswered, using a vector of unanswered positions plus a
 * reverse table of their slots, so that marking one and drawing one at random both take constant
 * time. index_probes maps each probe id to its position. Its string_view keys point into the
 * probes' id strings, so the vector must outlive the index.
 */
#include "sync_server/next_probe.hpp"

#include <random>

namespace sync_server {
namespace {

// Stored in slot_ for an answered position; the largest size_t can never be a real slot.
constexpr std::size_t answered = static_cast<std::size_t>(-1);

std::size_t uniform_below(std::size_t n) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

}  // namespace

ProbeIndex index_probes(const std::vector<Probe>& probes) {
    ProbeIndex index;
    for (std::size_t i = 0; i < probes.size(); ++i) index.emplace(probes[i].id, i);
    return index;
}

AnsweredProbes::AnsweredProbes(std::size_t bank_size) : bank_size_(bank_size), slot_(bank_size) {
    for (std::size_t i = 0; i < bank_size; ++i) {
        unanswered_.push_back(i);
        slot_[i] = i;
    }
}

void AnsweredProbes::mark(std::size_t position) {
    const std::size_t slot = slot_[position];
    // Marking a position twice does nothing.
    if (slot == answered) return;
    // The last unanswered position takes the freed slot.
    const std::size_t moved = unanswered_.back();
    // Swap-remove. For example, with unanswered_ = [0,1,2,3], marking 1 moves 3 into slot 1, which
    // gives [0,3,2] and slot_[3] = 1.
    unanswered_[slot] = moved;
    slot_[moved] = slot;
    unanswered_.pop_back();
    slot_[position] = answered;
}

std::size_t AnsweredProbes::choose() const {
    // Every probe answered: the bank starts over.
    if (unanswered_.empty()) return uniform_below(bank_size_);
    return unanswered_[uniform_below(unanswered_.size())];
}

}  // namespace sync_server
