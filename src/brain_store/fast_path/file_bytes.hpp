#pragma once

#include "brain_store/fast_path/file_identity.hpp"
#include "shared/fd.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

namespace brain_store {

/// The identity of a file from its status (see file_identity.hpp).
[[nodiscard]] FileIdentity identity_of(const struct stat& info) noexcept;

/// The identity of an open file; the error is the errno value.
[[nodiscard]] std::expected<FileIdentity, int> identity_of_fd(int fd) noexcept;

/// A whole file's bytes, mapped read-only. The bytes stay put when the owner moves, so views
/// into them (the rows of a loaded store) stay valid for the owner's life.
///
/// Mapping rather than reading: a 100 MB store read into fresh memory costs a page fault per
/// 4 KiB page, several times the cost of scanning it, while mapping reuses the pages the
/// system already caches. Store files are only ever replaced by rename, never rewritten in
/// place, so a mapped file does not change under us. Should another program shrink it while
/// it is mapped anyway, the pages past its new end read as zeros instead of ending the
/// process (SIGBUS), and `damaged()` tells the bytes are not to be trusted.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(FileBytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), slot_(std::exchange(other.slot_, -1)) {}
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    [[nodiscard]] std::string_view view() const noexcept { return {static_cast<const char*>(data_), size_}; }
    /// The file shrank while mapped: some bytes read as zeros.
    [[nodiscard]] bool damaged() const noexcept;

private:
    friend std::expected<FileBytes, int> map_file(int fd, std::size_t size);
    FileBytes(void* data, std::size_t size, int slot) noexcept : data_(data), size_(size), slot_(slot) {}
    void unmap() noexcept;

    void* data_ = nullptr;
    std::size_t size_ = 0;
    int slot_ = -1;  ///< where the SIGBUS guard knows this mapping, or -1
};

/// The store file, opened once for the whole of an operation, so that every read of it (the
/// index's check of its identity, a scan, the rows a pull reads) sees the same file even when
/// a writer renames another over its name meanwhile.
struct OpenedFile {
    enum class Presence { missing, unreadable, present };
    Presence presence = Presence::missing;
    int error = 0;  ///< the errno value when unreadable
    shared::UniqueFd fd;
    FileIdentity identity;
};

/// Opens a regular file for reading. A name with no file is `missing`; anything else at the
/// path (a folder, a pipe) or a file that cannot be opened is `unreadable`.
[[nodiscard]] OpenedFile open_regular_file(const std::filesystem::path& path);

/// Maps the first `size` bytes of an open file (nothing to map when 0); the error is the errno value.
[[nodiscard]] std::expected<FileBytes, int> map_file(int fd, std::size_t size);

/// Maps a regular file whole. Anything else at the path (a folder, a pipe) is refused, as is
/// a file that cannot be opened or mapped; the error is the errno value.
[[nodiscard]] std::expected<FileBytes, int> read_regular_file(const std::filesystem::path& path);

}  // namespace brain_store
