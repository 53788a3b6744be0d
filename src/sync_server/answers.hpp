#pragma once

#include "sync_server/probe_bank.hpp"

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

/// Why a connection is not served: its process belongs to another user, or the system's
/// socket table holds no owner for it (a connection its process has already let go).
enum class PeerRefusal { another_user, owner_unknown };
/// The 403 body for such a connection: `error` (why), `ok` false, and our `version`, so that
/// a copy of this program run by the other user can tell who holds the port.
[[nodiscard]] std::string other_user_body(PeerRefusal why);

}  // namespace sync_server
