#include "shared/log_file.hpp"

#include "shared/diagnostics.hpp"
#include "shared/files.hpp"
#include "shared/private_folder.hpp"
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

UniqueFd open_for_append(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, private_file_mode));
    if (fd) (void)make_file_private(fd.get());
    return fd;
}

}  // namespace

std::expected<std::unique_ptr<LogFile>, std::string> LogFile::open(std::filesystem::path path, std::uint64_t cap) {
    const auto failed = [&](int error) {
        return std::unexpected(fmt::format("open {}: {}", utf8_lossy(path.native()), errno_description(error)));
    };
    const auto folder_path = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const auto refused = [&](std::string_view why) { return std::unexpected(fmt::format("open {}: {}", utf8_lossy(path.native()), why)); };
    if (auto made = make_private_dirs(folder_path); !made) return refused(made.error());
    // Not through a link: a link at the folder's name (or one put there since) is refused,
    // and nothing it names is written or changed.
    UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        const int error = errno;
        struct stat named {};
        if (::lstat(folder_path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
            return refused("its folder is a symbolic link, which the log never follows");
        }
        return failed(error);
    }
    UniqueFd fd = open_for_append(folder.get(), path.filename().string());
    if (!fd) return failed(errno);
    struct stat info {};
    const std::uint64_t size = ::fstat(fd.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return std::unique_ptr<LogFile>(new LogFile(std::move(path), std::move(folder), std::move(fd), size, cap));
}

void LogFile::append(std::string_view line) noexcept {
    try {
        std::string text = fmt::format("{} {}\n", rfc3339_millis_z(to_unix_time(std::chrono::system_clock::now())), utf8_lossy(line));
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';
        }
        std::string stopped;
        {
            const std::scoped_lock lock(mutex_);
            if (fd_ && size_ > 0 && size_ + text.size() > cap_) stopped = rotate();
            if (fd_ && write_all(fd_.get(), text)) size_ += text.size();
        }
        // Outside the lock: the diagnostics channel copies its lines into this log, which
        // has stopped by now and drops them.
        if (!stopped.empty()) diagnostic("{}", stopped);
    } catch (...) {
        // Out of memory while formatting: the line is dropped, the program goes on.
    }
}

std::string LogFile::rotate() {
    const std::string name = path_.filename().string();
    const std::string old = name + ".1";
    // A log removed while it was written needs no rotation: a fresh one begins.
    if (::renameat(folder_.get(), name.c_str(), folder_.get(), old.c_str()) == 0 || errno == ENOENT) {
        fd_ = open_for_append(folder_.get(), name);
        size_ = 0;
        return {};
    }
    const int error = errno;
    // The file stays as it is, so no line more may go into it: the cap is what keeps the log
    // from filling the disk. Said once, as its last line and on standard error.
    std::string notice = fmt::format("the log is full and cannot be rotated ({}: {}); no more lines are written to it",
                                     utf8_lossy((path_.parent_path() / old).native()), errno_description(error));
    (void)write_all(fd_.get(), fmt::format("{} {}\n", rfc3339_millis_z(to_unix_time(std::chrono::system_clock::now())), notice));
    fd_.reset();
    return notice;
}

}  // namespace shared
