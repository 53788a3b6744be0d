/*
 * FileBytes owns a read-only private mapping and unmaps it exactly once, either on destruction or
 * when a move replaces it. read_regular_file opens a path, turns non-regular files into an errno,
 * and maps the whole file.
 */
#include "brain_store/file_bytes.hpp"

#include "shared/fd.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace brain_store {

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        // Releases this object's own mapping before taking the other's; the source is left null,
        // so its destructor does nothing.
        if (data_ != nullptr) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

FileBytes::~FileBytes() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

std::expected<FileBytes, int> read_regular_file(const std::filesystem::path& path) {
    // Non-blocking so that a pipe planted at the path cannot stall the open.
    shared::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
    // A directory reports EISDIR; any other non-regular file, such as a FIFO or device, reports
    // EINVAL.
    if (!S_ISREG(info.st_mode)) return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    // mmap refuses a zero length, so an empty file becomes a FileBytes with no mapping.
    if (info.st_size == 0) return FileBytes();
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return std::unexpected(errno);
    ::madvise(data, size, MADV_SEQUENTIAL);
    return FileBytes(data, size);
}

}  // namespace brain_store
