#pragma once

#include <cstddef>
#include <string_view>

namespace native_host {

/// The pull job file never grows past this, however long or fast the engine's stream: its
/// writer starts it over when a write would pass it, and `ollamaJob` reads no more than this
/// from its end.
inline constexpr std::size_t pull_job_file_limit = std::size_t{256} << 10;

/// No engine sends a progress line this long; a line that grows past it without ending ends
/// the pull as an error instead of being held.
inline constexpr std::size_t pull_line_limit = std::size_t{64} << 10;

/// The flag that starts this program as a pull's job file writer (started by `ollamaPull`
/// only, never by people).
inline constexpr std::string_view pull_job_writer_flag = "--ollama-pull-job-writer";

/// The job file writer of a pull: copies the download's output (standard input, until it
/// ends) into the job file (standard output, a regular file) line by line, so the file holds
/// the latest progress lines and never more than `pull_job_file_limit` bytes. Returns the
/// exit status: 0 at the end of the download's output, 1 when the file could not be written
/// or a line passed `pull_line_limit` (which the file then reports as the pull's error), 2
/// when standard output is no regular file.
[[nodiscard]] int run_pull_job_writer();

}  // namespace native_host
