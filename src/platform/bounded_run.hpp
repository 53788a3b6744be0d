#pragma once

#include "shared/process.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace platform {

/// Runs a tool whose answer the caller needs now (a package manager's listing): empty input,
/// both outputs captured up to 1 MiB each, killed when it has not ended within `limit`. The
/// error says why there is no answer (not started, or no answer in time).
[[nodiscard]] std::expected<shared::ProcessResult, std::string> run_bounded(const std::vector<std::string>& argv,
                                                                            std::chrono::milliseconds limit);

}  // namespace platform
