#pragma once

#include "sync_server/probe.hpp"
#include "sync_server/response.hpp"

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sync_server {

/// Position of each bank id in the bank; built once, as the bank never changes.
using ProbeIndex = std::unordered_map<std::string_view, std::size_t>;
[[nodiscard]] ProbeIndex index_probes(const std::vector<Probe>& probes);

/// Picks the position of the probe to show next: uniformly among the probes no stored
/// response names in `probe_id` (skipped answers count as answered), or among all probes once
/// every one is answered. Uses a per-thread generator seeded by the operating system.
/// `probes` must not be empty.
[[nodiscard]] std::size_t choose_next_probe(const std::vector<Probe>& probes, const ProbeIndex& index,
                                            const std::vector<Response>& responses);

}  // namespace sync_server
