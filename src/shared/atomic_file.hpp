#pragma once

#include "shared/fd.hpp"

#include <sys/types.h>
#include <sys/uio.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace shared {

/// A file replaced whole, so that readers and a crash or power loss see either the old file or
/// the new one, never a partial one: the new bytes go to a temporary sibling, which is flushed
/// to stable storage, renamed over the target, and the folder flushed. Until `commit`
/// succeeds the target is untouched, and an owner dropped before that removes its temporary
/// file, so a failed or abandoned write leaves nothing behind.
///
/// Errors are the system's description alone; each caller words its own.
class AtomicFile {
public:
    /// Creates (or truncates) `temp` for writing with `mode` (before the umask), never through a
    /// link at its name.
    [[nodiscard]] static std::expected<AtomicFile, std::string> create(std::filesystem::path target, std::filesystem::path temp,
                                                                       mode_t mode = 0666);
    /// `create` for a file only this user may read: exactly 0600 whatever the umask, also when
    /// an earlier temporary file of that name is reused.
    [[nodiscard]] static std::expected<AtomicFile, std::string> create_private(std::filesystem::path target, std::filesystem::path temp);

    AtomicFile(AtomicFile&& other) noexcept
        : target_(std::move(other.target_)),
          temp_(std::move(other.temp_)),
          fd_(std::move(other.fd_)),
          finished_(other.finished_),
          pending_(std::exchange(other.pending_, false)) {}
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { discard(); }

    /// Appends bytes, retrying interrupted and partial writes; a write that takes nothing fails.
    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);
    [[nodiscard]] std::expected<void, std::string> write(std::span<const iovec> pieces);

    /// Flushes the temporary file to stable storage and closes it (`commit` does it when not yet done).
    [[nodiscard]] std::expected<void, std::string> finish();

    /// How far a commit goes: to stable storage (the file before the rename, the folder
    /// after), or only as far as the rename, for a file that only caches what another one
    /// holds and checks itself, so that one lost or torn by a power loss costs a cache miss.
    enum class Durability { stable, cache_only };

    /// Renames the finished temporary file over the target and flushes the folder.
    [[nodiscard]] std::expected<void, std::string> commit(Durability durability = Durability::stable);

    /// Leaves the temporary file in place when the owner goes (a failed rename whose file a
    /// caller wants kept for inspection).
    void keep_temporary() noexcept { pending_ = false; }

    [[nodiscard]] const std::filesystem::path& temp_path() const noexcept { return temp_; }

private:
    AtomicFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
    void discard() noexcept;

    std::filesystem::path target_, temp_;
    UniqueFd fd_;
    bool finished_ = false;
    bool pending_ = true;  ///< the temporary file is ours to remove
};

/// Replaces the file at `path` with `bytes` (created with `mode` before the umask): the bytes go
/// to a fresh sibling that is flushed and renamed over `path`, so a reader sees the old file
/// or the new one, never a part, and a symbolic link at `path` is replaced rather than
/// followed. On failure the sibling is removed and `path` is untouched; the error is the
/// system's description.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                                     mode_t mode = 0666);

}  // namespace shared
