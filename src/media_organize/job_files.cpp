#include "media_organize/job_files.hpp"

#include "platform/paths.hpp"
#include "shared/fd.hpp"
#include "shared/files.hpp"
#include "shared/private_file.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace media_organize {

std::filesystem::path temp_file(std::string_view name) { return platform::temp_dir() / name; }

shared::Json read_job(const std::filesystem::path& path) {
    std::string text = shared::read_file_nofollow(path).value_or(std::string());
    // Bytes that are not text read as nothing at all, like a file that cannot be read.
    if (!shared::is_valid_utf8(text)) text.clear();
    if (shared::trim(text).empty()) return {{"state", "idle"}, {"pct", 0}, {"message", ""}};
    auto parsed = shared::parse_json(text);
    if (!parsed) return {{"state", "running"}, {"pct", 0}, {"message", "Working\u2026"}};
    return std::move(*parsed);
}

std::expected<void, std::string> write_json_file(const std::filesystem::path& path, const shared::Json& value) {
    const auto text = shared::dump_compact(value);
    if (!text) return std::unexpected(text.error());
    // Overwritten from the start and then cut to length, not emptied first: ext4 flushes a
    // file that was truncated to nothing when it is closed, which made each of the thousands
    // of progress writes of a scan wait for the disk. A reader meeting the file half written
    // sees unparsable text, as before.
    const shared::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(shared::errno_description(errno));
    if (auto written = shared::write_all(fd.get(), *text); !written) return written;
    if (::ftruncate(fd.get(), static_cast<off_t>(text->size())) != 0) return std::unexpected(shared::errno_description(errno));
    return {};
}

std::expected<shared::Json, std::string> read_result_file(const std::filesystem::path& path, std::string_view missing,
                                                          std::string_view corrupt) {
    const auto text = shared::read_file_nofollow(path);
    if (!text) return std::unexpected(fmt::format("{}: {}", missing, text.error()));
    auto parsed = shared::parse_json(*text);
    if (!parsed) return std::unexpected(fmt::format("{}: {}", corrupt, parsed.error()));
    return std::move(*parsed);
}

void remove_file_quietly(const std::filesystem::path& path) noexcept { (void)::unlink(path.c_str()); }

std::int64_t percent(std::size_t part, std::size_t whole) noexcept {
    if (whole == 0) return 0;
    // Rounded by hand rather than with std::round, which would make the executable load libm
    // at every start for this one call.
    const double exact = static_cast<double>(part) / static_cast<double>(whole) * 100.0;
    const auto truncated = static_cast<std::int64_t>(exact);
    return exact - static_cast<double>(truncated) >= 0.5 ? truncated + 1 : truncated;
}

}  // namespace media_organize
