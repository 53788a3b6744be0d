#include "media_organize/file_transfer.hpp"

#include "media_organize/path_text.hpp"
#include "platform/file_calls.hpp"
#include "shared/fd.hpp"
#include "shared/files.hpp"
#include "shared/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>

namespace media_organize {
namespace {

constexpr std::size_t copy_block_size = 1 << 20;

TransferError failure(std::string text) { return TransferError{std::move(text), false}; }

/// Copies the descriptor's content to the end; the error is the system's description.
std::expected<void, std::string> copy_content(int in, int out) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(copy_block_size);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), copy_block_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(shared::errno_description(errno));
        }
        if (n == 0) return {};
        if (auto written = shared::write_all(out, std::string_view(buffer.get(), static_cast<std::size_t>(n))); !written) {
            return std::unexpected(written.error());
        }
    }
}

std::uint64_t size_or(const std::filesystem::path& path, std::uint64_t fallback) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fallback;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

std::expected<void, std::string> make_parent_dirs(const std::filesystem::path& path) {
    const auto parent = parent_of(path.native());
    if (!parent || parent->empty()) return {};
    return shared::make_dirs(std::filesystem::path(*parent));
}

TransferResult copy_file_exclusive(const std::filesystem::path& from, const std::filesystem::path& to, KeepTimes keep_times) {
    // Non-blocking, so that a named pipe in the plan cannot hold the bridge forever; only
    // regular files are copied (on those the flag changes nothing).
    const shared::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in) return std::unexpected(failure(shared::errno_description(errno)));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return std::unexpected(failure(shared::errno_description(errno)));
    if (S_ISDIR(info.st_mode)) return std::unexpected(failure(shared::errno_description(EISDIR)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(failure("not a regular file"));
    const mode_t mode = info.st_mode & 07777;
    // O_EXCL also refuses a symbolic link at the target, dangling or not.
    shared::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!out) {
        const int error = errno;
        return std::unexpected(TransferError{shared::errno_description(error), error == EEXIST});
    }
    auto copied = copy_content(in.get(), out.get());
    if (copied) {
        (void)::fchmod(out.get(), mode);  // the umask narrowed the creation mode
        if (keep_times == KeepTimes::yes) {
            const auto times = platform::access_and_modification_times(info);
            (void)::futimens(out.get(), times.data());
        }
    }
    if (copied && ::close(out.release()) != 0) copied = std::unexpected(shared::errno_description(errno));
    if (!copied) {
        // The file is ours (created exclusively above): a half copy is no use to anyone.
        ::unlink(to.c_str());
        return std::unexpected(failure(copied.error()));
    }
    return {};
}

TransferResult move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto made = make_parent_dirs(to); !made) return std::unexpected(failure(made.error()));
    const auto renamed = platform::rename_no_replace(from, to);
    if (renamed) return {};
    if (renamed.error().code == EEXIST) return std::unexpected(TransferError{renamed.error().description, true});

    // Renaming failed for another reason (another volume, most often): copy, check, delete.
    // A move keeps the file's times, as a rename would have.
    if (auto copied = copy_file_exclusive(from, to, KeepTimes::yes); !copied) return copied;
    if (size_or(to, std::numeric_limits<std::uint64_t>::max()) != size_or(from, 0)) {
        ::unlink(to.c_str());
        return std::unexpected(failure("size mismatch after cross-device move"));
    }
    if (::unlink(from.c_str()) != 0) return std::unexpected(failure(shared::errno_description(errno)));
    return {};
}

}  // namespace media_organize
