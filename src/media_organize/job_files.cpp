#include "media_organize/job_files.hpp"

#include "platform/paths.hpp"
#include "shared/private_file.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace media_organize {

using shared::Json;

std::expected<std::filesystem::path, std::string> temp_file(std::string_view name) {
    auto dir = platform::temp_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / name;
}

shared::Json running_job(shared::Json job) {
    job["pid"] = ::getpid();
    return job;
}

namespace {

/// Whether the process `pid` is gone. One of another user's counts as alive (EPERM).
bool process_gone(const shared::Json& pid) {
    if (!pid.is_number_integer()) return false;
    const auto value = pid.get<std::int64_t>();
    if (value <= 0 || value > std::numeric_limits<pid_t>::max()) return false;
    return ::kill(static_cast<pid_t>(value), 0) != 0 && errno == ESRCH;
}

}  // namespace

shared::Json read_job(std::string_view name) {
    const auto path = temp_file(name);
    std::string text = path ? shared::read_file_nofollow(*path).value_or(std::string()) : std::string();
    // Bytes that are not text read as nothing at all, like a file that cannot be read.
    if (!shared::is_valid_utf8(text)) text.clear();
    if (shared::trim(text).empty()) return {{"state", "idle"}, {"pct", 0}, {"message", ""}};
    auto parsed = shared::parse_json(text);
    if (!parsed) return {{"state", "running"}, {"pct", 0}, {"message", "Working\u2026"}};
    if (parsed->is_object() && parsed->value("state", Json()) == "running" && parsed->contains("pid") && process_gone((*parsed)["pid"])) {
        // The process ended (the browser closed the bridge, a crash) without finishing: the job
        // will never move on again.
        (*parsed)["state"] = "error";
        (*parsed)["interrupted"] = true;
        (*parsed)["message"] = "Interrupted: the helper stopped before the job finished";
    }
    return std::move(*parsed);
}

std::expected<void, std::string> write_json_file(std::string_view name, const shared::Json& value) {
    const auto path = temp_file(name);
    if (!path) return std::unexpected(path.error());
    const auto text = shared::dump_compact(value);
    if (!text) return std::unexpected(text.error());
    return shared::rewrite_file_nofollow(*path, *text);
}

std::expected<shared::Json, std::string> read_result_file(std::string_view name, std::string_view missing, std::string_view corrupt) {
    const auto path = temp_file(name);
    if (!path) return std::unexpected(fmt::format("{}: {}", missing, path.error()));
    const auto text = shared::read_file_nofollow(*path);
    if (!text) return std::unexpected(fmt::format("{}: {}", missing, text.error()));
    auto parsed = shared::parse_json(*text);
    if (!parsed) return std::unexpected(fmt::format("{}: {}", corrupt, parsed.error()));
    return std::move(*parsed);
}

void remove_file_quietly(std::string_view name) noexcept {
    if (const auto path = temp_file(name)) (void)::unlink(path->c_str());
}

std::int64_t percent(std::size_t part, std::size_t whole) noexcept {
    if (whole == 0) return 0;
    // Rounded by hand rather than with std::round, which would make the executable load libm
    // at every start for this one call.
    const double exact = static_cast<double>(part) / static_cast<double>(whole) * 100.0;
    const auto truncated = static_cast<std::int64_t>(exact);
    return exact - static_cast<double>(truncated) >= 0.5 ? truncated + 1 : truncated;
}

}  // namespace media_organize
