#pragma once

#include "sync_server/probe.hpp"

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sync_server {

/// Position of each bank id in the bank; built once, as the bank never changes.
using ProbeIndex = std::unordered_map<std::string_view, std::size_t>;
[[nodiscard]] ProbeIndex index_probes(const std::vector<Probe>& probes);

/// Which probes of the bank some stored response names in `probe_id` (skipped answers count
/// as answered), kept up to date as responses arrive, so choosing the next probe costs the
/// same with 10 stored responses as with a million.
class AnsweredProbes {
public:
    explicit AnsweredProbes(std::size_t bank_size);

    /// Marks the probe at `position` answered.
    void mark(std::size_t position);

    /// The position of the probe to show next: uniformly among the unanswered probes, or
    /// among all once every one is answered. Uses a per-thread generator seeded by the
    /// operating system. The bank must not be empty.
    [[nodiscard]] std::size_t choose() const;

private:
    std::size_t bank_size_;
    std::vector<std::size_t> unanswered_;  ///< positions, in no particular order
    std::vector<std::size_t> slot_;        ///< where each position sits in `unanswered_`; npos once answered
};

}  // namespace sync_server
