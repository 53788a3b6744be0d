#pragma once

#include "shared/json/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace native_host {

/// "ollamaPull": empties the pull job file and starts a detached curl that streams the
/// engine's pull progress into it, then answers `started` true at once.
[[nodiscard]] std::expected<shared::Json, std::string> ollama_pull(std::optional<std::string_view> model);

/// "ollamaJob": the state of the most recent pull, read from the job file, as `status`
/// ("idle", "running", "done", "error"), `pct` and `message`. Never fails.
[[nodiscard]] shared::Json ollama_job();

}  // namespace native_host
