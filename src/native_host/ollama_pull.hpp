#pragma once

#include "shared/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace native_host {

/// "ollamaPull": empties the pull job file and starts a detached curl that streams the
/// engine's pull progress into it, then answers `started` true at once.
[[nodiscard]] std::expected<shared::Json, std::string> ollama_pull(const shared::Json& args);

/// "ollamaJob": the state of the most recent pull, read from the job file, as `status`
/// ("idle", "running", "done", "error"), `pct` and `message`. Never fails.
[[nodiscard]] shared::Json ollama_job();

/// The job status that the job file's text stands for.
[[nodiscard]] shared::Json pull_job_status(std::string_view text);

}  // namespace native_host
