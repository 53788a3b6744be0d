#include "native_host/pull_job_writer.hpp"

#include "shared/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <expected>
#include <string>

namespace native_host {
namespace {

/// One read of the download's output. What one write adds to the file (the unfinished line
/// kept from before plus one read) always fits in it, so starting over keeps the newest line.
constexpr std::size_t read_size = std::size_t{64} << 10;
static_assert(pull_line_limit + read_size <= pull_job_file_limit);

constexpr std::string_view overlong_line = "{\"error\":\"the engine sent a progress line longer than 64 KiB\"}\n";

std::expected<void, std::string> write_at(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(shared::errno_description(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return {};
}

/// Adds whole lines at the end of the job file, or, when that would take the file past its
/// limit, makes them its whole content. The file is written over from the start and then cut,
/// in place, as its readers expect: one that reads in between meets these lines followed by
/// the old content's end, whose last line is a whole earlier record.
std::expected<void, std::string> add_lines(int fd, std::string_view lines) {
    struct stat info {};
    // The size is asked each time: a new pull may have emptied the file meanwhile.
    if (::fstat(fd, &info) != 0) return std::unexpected(shared::errno_description(errno));
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size + lines.size() <= pull_job_file_limit) return write_at(fd, lines, static_cast<off_t>(size));
    if (auto written = write_at(fd, lines, 0); !written) return written;
    if (::ftruncate(fd, static_cast<off_t>(lines.size())) != 0) return std::unexpected(shared::errno_description(errno));
    return {};
}

}  // namespace

int run_pull_job_writer() {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return 2;
    std::string pending;  // the line the download has not finished yet
    std::array<char, read_size> buffer{};
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        if (const auto last_break = pending.rfind('\n'); last_break != std::string::npos) {
            if (!add_lines(STDOUT_FILENO, std::string_view(pending).substr(0, last_break + 1))) return 1;
            pending.erase(0, last_break + 1);
        }
        if (pending.size() > pull_line_limit) {
            // Ending here closes the pipe, and the download ends at its next write.
            (void)add_lines(STDOUT_FILENO, overlong_line);
            return 1;
        }
    }
    // A last line cut off without its line break stays as the download left it.
    if (!pending.empty() && !add_lines(STDOUT_FILENO, pending)) return 1;
    return 0;
}

}  // namespace native_host
