#include "shared/atomic_file.hpp"

#include "shared/files.hpp"
#include "shared/private_folder.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace shared {
namespace {

/// A sibling name no other writer uses: this process's id and a counter of its own writes.
std::filesystem::path sibling_name(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    auto name = path;
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return name;
}

}  // namespace

std::expected<AtomicFile, std::string> AtomicFile::create(std::filesystem::path target, std::filesystem::path temp, mode_t mode) {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(errno_description(errno));
    return AtomicFile(std::move(target), std::move(temp), std::move(fd));
}

std::expected<AtomicFile, std::string> AtomicFile::create_private(std::filesystem::path target, std::filesystem::path temp) {
    auto file = create(std::move(target), std::move(temp), private_file_mode);
    if (!file) return file;
    if (auto narrowed = make_file_private(file->fd_.get()); !narrowed) return std::unexpected(narrowed.error());
    return file;
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        fd_ = std::move(other.fd_);
        finished_ = other.finished_;
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

void AtomicFile::discard() noexcept {
    fd_.reset();
    if (pending_ && !temp_.empty()) ::unlink(temp_.c_str());
    pending_ = false;
}

std::expected<void, std::string> AtomicFile::write(std::string_view bytes) {
    const iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    return write(std::span<const iovec>(&piece, 1));
}

std::expected<void, std::string> AtomicFile::write(std::span<const iovec> given) {
    if (!fd_ || finished_) return std::unexpected(errno_description(EBADF));
    return write_pieces(fd_.get(), given);
}

std::expected<void, std::string> AtomicFile::finish() {
    if (finished_) return {};
    if (!fd_) return std::unexpected(errno_description(EBADF));
    // On stable storage before it takes the target's name: a power loss right after the rename
    // must not leave an empty or partial file there.
    if (::fsync(fd_.get()) != 0) return std::unexpected(errno_description(errno));
    if (::close(fd_.release()) != 0) return std::unexpected(errno_description(errno));
    finished_ = true;
    return {};
}

std::expected<void, std::string> AtomicFile::commit(Durability durability) {
    if (durability == Durability::stable) {
        if (auto done = finish(); !done) return done;
    } else if (!finished_) {
        if (!fd_) return std::unexpected(errno_description(EBADF));
        if (::close(fd_.release()) != 0) return std::unexpected(errno_description(errno));
        finished_ = true;
    }
    if (!pending_) return std::unexpected(errno_description(EBADF));
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return std::unexpected(errno_description(errno));
    pending_ = false;
    if (durability == Durability::stable) sync_directory(target_.parent_path());
    return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto file = AtomicFile::create(path, sibling_name(path), mode);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->commit();
}

}  // namespace shared
