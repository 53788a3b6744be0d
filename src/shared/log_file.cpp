#include "shared/log_file.hpp"

#include "shared/files.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"
#include "shared/time.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace shared {
namespace {

UniqueFd open_for_append(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
}

}  // namespace

std::expected<std::unique_ptr<LogFile>, std::string> LogFile::open(std::filesystem::path path, std::uint64_t cap) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!ec) std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
    UniqueFd fd = open_for_append(path);
    if (!fd) return std::unexpected(fmt::format("open {}: {}", utf8_lossy(path.native()), errno_description(errno)));
    struct stat info {};
    const std::uint64_t size = ::fstat(fd.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return std::unique_ptr<LogFile>(new LogFile(std::move(path), std::move(fd), size, cap));
}

void LogFile::append(std::string_view line) noexcept {
    try {
        std::string text = fmt::format("{} {}\n", rfc3339_millis_z(to_unix_time(std::chrono::system_clock::now())), utf8_lossy(line));
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';
        }
        const std::scoped_lock lock(mutex_);
        if (size_ > 0 && size_ + text.size() > cap_) rotate();
        if (!fd_) return;
        if (write_all(fd_.get(), text)) size_ += text.size();
    } catch (...) {
        // Out of memory while formatting: the line is dropped, the program goes on.
    }
}

void LogFile::rotate() noexcept {
    auto old = path_;
    old += ".1";
    ::rename(path_.c_str(), old.c_str());
    fd_ = open_for_append(path_);
    size_ = 0;
}

}  // namespace shared
