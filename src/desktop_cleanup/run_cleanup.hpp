#pragma once

#include "shared/json/json.hpp"

#include <expected>
#include <string>

namespace desktop_cleanup {

/// Whether the cleanup only plans (and touches nothing) or moves the items.
enum class DryRun { no, yes };

/// Moves every visible folder and every visible regular file with an extension on
/// $HOME/Desktop into a category folder there, under a free name (nothing is ever replaced).
/// Yields {ok, dryRun, message, summary, planned}; a failure stops at once and leaves what
/// was moved where it went.
[[nodiscard]] std::expected<shared::Json, std::string> run_cleanup(DryRun dry_run);

}  // namespace desktop_cleanup
