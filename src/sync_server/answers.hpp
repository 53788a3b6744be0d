#pragma once

#include "sync_server/probe.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace sync_server {

// JSON bodies of the API's successful answers, compact, members in ascending byte order.

[[nodiscard]] std::string status_body(std::size_t probe_count, std::size_t response_count);
[[nodiscard]] std::string next_probe_body(const Probe& probe);
[[nodiscard]] std::string empty_bank_body();
[[nodiscard]] std::string probe_list_body(const std::vector<Probe>& probes);
[[nodiscard]] std::string sync_summary_body(std::size_t added);

}  // namespace sync_server
