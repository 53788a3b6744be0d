#include "shared/atomic_write.hpp"

#include "shared/fd.hpp"
#include "shared/files.hpp"
#include "shared/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace shared {
namespace {

/// Removes the temporary sibling unless it was renamed into place.
class TempSibling {
public:
    explicit TempSibling(std::filesystem::path path) : path_(std::move(path)) {}
    TempSibling(const TempSibling&) = delete;
    TempSibling& operator=(const TempSibling&) = delete;
    ~TempSibling() {
        if (!committed_) ::unlink(path_.c_str());
    }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    void committed() noexcept { committed_ = true; }

private:
    std::filesystem::path path_;
    bool committed_ = false;
};

std::filesystem::path sibling_name(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    auto name = path;
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return name;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       mode_t mode) {
    TempSibling temp(sibling_name(path));
    UniqueFd fd(::open(temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        const int error = errno;
        temp.committed();  // nothing of ours to remove: the name may be someone else's
        return std::unexpected(errno_description(error));
    }
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (::fsync(fd.get()) != 0) return std::unexpected(errno_description(errno));
    if (::close(fd.release()) != 0) return std::unexpected(errno_description(errno));
    if (::rename(temp.path().c_str(), path.c_str()) != 0) return std::unexpected(errno_description(errno));
    temp.committed();
    sync_directory(path.parent_path());
    return {};
}

}  // namespace shared
