#pragma once

#include "shared/json/json.hpp"
#include "shared/page.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>

namespace media_organize {

inline constexpr std::size_t default_file_limit = 20'000;
inline constexpr std::size_t max_file_limit = 50'000;

/// The file limit for a requested maximum: a number truncated toward zero, capped at 50,000;
/// none, or a value that is not positive, gives the default 20,000.
[[nodiscard]] std::size_t file_limit(std::optional<double> max);

/// "mediaInventory": scans the folder `path` (which may begin with "~") to the end, looking at
/// no more than `limit` files, publishing progress in the inventory job file and the outcome
/// in the result file. Answers {"started": true}; errors: "missing path", "folder not found: {}".
[[nodiscard]] std::expected<shared::Json, std::string> media_inventory(std::string_view path, std::size_t limit);

/// Walks, classifies and inspects `root`, finds duplicates, and writes the result and the
/// final job state.
void run_inventory(const std::filesystem::path& root, std::size_t limit);

/// "mediaInventoryResult": the last finished scan's result; with a page asked for, its "files"
/// cut to that page (every other member whole) and "nextOffset" while files remain.
[[nodiscard]] std::expected<shared::Json, std::string> media_inventory_result(const shared::Page& page = {});

/// "mediaInventoryJob": the inventory job file's state.
[[nodiscard]] shared::Json media_inventory_job();

}  // namespace media_organize
