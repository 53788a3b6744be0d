#include "native_host/ollama_pull.hpp"

#include "native_host/ollama_client.hpp"
#include "native_host/pull_job_writer.hpp"
#include "platform/paths.hpp"
#include "shared/private_file.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

namespace native_host {
namespace {

using shared::Json;

/// One file per user: it only ever tracks the latest pull, whichever bridge process started it.
std::expected<std::filesystem::path, std::string> pull_job_path() {
    auto dir = platform::temp_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "orvane-ollama-pull.json";
}

Json job(std::string_view status, double pct, std::string_view message) {
    return Json{{"message", message}, {"pct", pct}, {"status", status}};
}

bool mentions_failure(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower.find("refused") != std::string::npos || lower.find("curl:") != std::string::npos ||
           lower.find("error") != std::string::npos;
}

/// The last line of the stream that is a whole JSON value; earlier lines cannot matter, so
/// the scan runs backwards and stops at the first one that parses.
std::optional<Json> latest_record(std::string_view text) {
    while (!text.empty()) {
        const auto start = text.rfind('\n');
        const std::string_view line = shared::trim(start == std::string_view::npos ? text : text.substr(start + 1));
        text = start == std::string_view::npos ? std::string_view() : text.substr(0, start);
        if (line.empty()) continue;
        if (auto record = shared::parse_json(line)) return std::move(*record);
    }
    return std::nullopt;
}

double progress_pct(const Json& record) {
    const auto completed_it = record.find("completed");
    const auto total_it = record.find("total");
    const double completed = completed_it != record.end() && completed_it->is_number() ? completed_it->get<double>() : 0.0;
    if (total_it == record.end() || !total_it->is_number()) return 0.0;
    const double total = total_it->get<double>();
    if (!(total > 0.0)) return 0.0;
    const double pct = completed / total * 100.0;
    return pct >= 0.0 ? std::min(pct, 99.0) : 0.0;  // a NaN counts as no progress
}

/// The job status that the job file's text stands for.
Json pull_job_status(std::string_view text) {
    if (shared::trim(text).empty()) return job("idle", 0.0, "");
    const auto record = latest_record(text);
    if (!record) {
        // Only the download command's own words: a refused connection or a curl complaint.
        if (mentions_failure(text)) return job("error", 0.0, "Couldn't reach the local AI engine.");
        return job("running", 0.0, "Starting\u2026");
    }
    if (!record->is_object()) return job("running", 0.0, "");
    if (const auto error = record->find("error"); error != record->end() && error->is_string()) {
        return job("error", 0.0, error->get_ref<const std::string&>());
    }
    std::string_view status;
    if (const auto it = record->find("status"); it != record->end() && it->is_string()) status = it->get_ref<const std::string&>();
    if (status == "success") return job("done", 100.0, "Ready");
    return job("running", progress_pct(*record), status);
}

}  // namespace

Json ollama_job() {
    const auto path = pull_job_path();
    std::string text;
    if (auto tail = path ? shared::read_file_tail_nofollow(*path, pull_job_file_limit) : std::unexpected(path.error())) {
        text = std::move(tail->bytes);
        // A file longer than its writer lets it grow (one from an older helper) is read from
        // its end, less the piece of a line the read began in.
        if (!tail->whole) {
            const auto first_break = text.find('\n');
            text.erase(0, first_break == std::string::npos ? std::string::npos : first_break + 1);
        }
    }
    if (!shared::is_valid_utf8(text)) text.clear();
    return pull_job_status(text);
}

std::expected<Json, std::string> ollama_pull(std::optional<std::string_view> model) {
    if (!model) return std::unexpected(std::string("missing args.model"));
    // The rule admits nothing that needs escaping, so the name goes into the body as it is.
    if (!valid_model_name(*model)) return std::unexpected(std::string("invalid model name"));
    if (!engine_reachable()) return std::unexpected(std::string("local AI engine isn't running"));

    // Emptied now, so a poll before the engine's first line reports idle, not the last pull.
    // Opened without following a link planted at its name in a shared temporary folder; a
    // pull whose progress could not be recorded is refused rather than reported as started.
    const auto path = pull_job_path();
    if (!path) return std::unexpected(fmt::format("open job file: {}", path.error()));
    auto job_file = shared::open_for_rewrite_nofollow(*path);
    if (!job_file) return std::unexpected(fmt::format("open job file: {}", job_file.error()));

    // Two detached processes, so both outlive this bridge process: curl, whose output (the
    // engine's stream, and curl's own complaints) goes through a pipe to this program's job
    // file writer, which keeps the file to the latest lines however much the stream holds.
    // The writer is started first; should curl then fail to start, it meets the end of its
    // input at once and ends.
    const auto program = platform::executable_path();
    if (!program) return std::unexpected(program.error());
    auto pipe = shared::make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    shared::DetachedOptions writer_streams;
    writer_streams.in = std::move(pipe->read);
    writer_streams.out = std::move(*job_file);
    if (auto writer = shared::spawn_detached({program->string(), std::string(pull_job_writer_flag)}, std::move(writer_streams)); !writer) {
        return std::unexpected(writer.error());
    }
    shared::DetachedOptions download_streams;
    download_streams.err = shared::UniqueFd(::fcntl(pipe->write.get(), F_DUPFD_CLOEXEC, 0));
    download_streams.out = std::move(pipe->write);
    // -N: every progress line reaches the writer as it arrives.
    const auto started = shared::spawn_detached(
        {"curl", "-sN", fmt::format("{}/api/pull", ollama_base_url), "-d", fmt::format(R"({{"name":"{}"}})", *model)},
        std::move(download_streams));
    if (!started) return std::unexpected(started.error());
    return Json{{"started", true}};
}

}  // namespace native_host
