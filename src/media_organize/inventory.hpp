#pragma once

#include "shared/json.hpp"
#include "shared/page.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace media_organize {

inline constexpr std::size_t default_file_limit = 20'000;
inline constexpr std::size_t max_file_limit = 50'000;

/// The file limit from a request's "max": a number truncated toward zero, capped at 50,000;
/// anything else, or a value that is not positive, gives the default 20,000.
[[nodiscard]] std::size_t file_limit(const shared::Json& args);

/// "mediaInventory": scans the folder named by args.path (which may begin with "~") to the
/// end, publishing progress in the inventory job file and the outcome in the result file.
/// Answers {"started": true}; errors: "missing path", "folder not found: {}".
[[nodiscard]] std::expected<shared::Json, std::string> media_inventory(const shared::Json& args);

/// Walks, classifies and inspects `root`, finds duplicates, and writes the result and the
/// final job state.
void run_inventory(const std::filesystem::path& root, std::size_t limit);

/// "mediaInventoryResult": the last finished scan's result; with a page asked for, its "files"
/// cut to that page (every other member whole) and "nextOffset" while files remain.
[[nodiscard]] std::expected<shared::Json, std::string> media_inventory_result(const shared::Page& page = {});

/// "mediaInventoryJob": the inventory job file's state.
[[nodiscard]] shared::Json media_inventory_job();

}  // namespace media_organize
