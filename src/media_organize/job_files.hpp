#pragma once

#include "shared/json/json.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace media_organize {

// Files in the temporary directory through which a long run reports to other helper
// processes. They are rewritten in place, and readers tolerate empty or partial content.
inline constexpr std::string_view inventory_job_name = "orvane-mediainv.json";
inline constexpr std::string_view inventory_result_name = "orvane-mediainv-result.json";
inline constexpr std::string_view apply_job_name = "orvane-mediaapply.json";
inline constexpr std::string_view apply_result_name = "orvane-mediaapply-result.json";
inline constexpr std::string_view undo_log_name = "orvane-mediaapply-undo.json";

/// The file `name` in the temporary directory shared by the user's helper processes; the error
/// says why there is no usable temporary directory.
[[nodiscard]] std::expected<std::filesystem::path, std::string> temp_file(std::string_view name);

/// A running job object as written: `job` with the writing process's id as "pid", so readers
/// can tell a job whose process is gone from one still going.
[[nodiscard]] shared::Json running_job(shared::Json job);

/// A job file's state: {"state": "idle", ...} when it is missing, blank or not this user's own
/// (see shared/private_file.hpp), {"state": "running", "message": "Working…"} when it cannot
/// be parsed (typically read while being rewritten). A "running" job whose "pid" names no
/// living process was interrupted: it reads as {"state": "error", "interrupted": true, ...}
/// with its last progress. Otherwise its JSON as it is.
[[nodiscard]] shared::Json read_job(std::string_view name);

/// Replaces the content of the job, result or undo file `name` with compact JSON, in place.
/// The file is never opened through a symbolic link, nor when it is someone else's.
[[nodiscard]] std::expected<void, std::string> write_json_file(std::string_view name, const shared::Json& value);

/// Reads and parses such a file; `missing` and `corrupt` prefix the two kinds of failure, as
/// in "no apply result: {}" (a file refused as someone else's counts as missing).
[[nodiscard]] std::expected<shared::Json, std::string> read_result_file(std::string_view name, std::string_view missing,
                                                                        std::string_view corrupt);

/// Removes a result file before a new run; a missing file is fine.
void remove_file_quietly(std::string_view name) noexcept;

/// Percent of `part` in `whole`, rounded to the nearest integer, halves away from zero.
[[nodiscard]] std::int64_t percent(std::size_t part, std::size_t whole) noexcept;

}  // namespace media_organize
