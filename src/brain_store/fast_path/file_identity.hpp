#pragma once

#include <compare>
#include <cstdint>

namespace brain_store {

/// A file system timestamp as the volume keeps it.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
    friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

/// What tells one state of a file from another without reading it: which file (device,
/// inode), how long, and when its content (modification time) and its inode (change time)
/// last changed. The change time cannot be set by programs, so even a file whose old
/// modification time was put back after an edit shows a new identity; a rename gives the file
/// a new inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    FileTime modified;
    FileTime changed;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// Whether a description of the file taken when it had `identity` can be trusted as long as
/// the identity stays the same: the file last changed strictly before `reference`, a time
/// read from the same volume's clock before the file's content was read. A change made later
/// gets a change time at or after `reference`, so it cannot leave the identity as it was; a
/// change within the same tick of the volume's clock as the content was read could.
[[nodiscard]] constexpr bool settled_before(const FileIdentity& identity, FileTime reference) noexcept {
    return identity.changed < reference && identity.modified < reference;
}

}  // namespace brain_store
