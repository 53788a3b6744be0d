#pragma once

#include "media_organize/file_key.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string>
#include <optional>
#include <span>
#include <vector>

namespace media_organize {

/// What a duplicate pass read, for benchmarks and tests.
struct ReadCounts {
    std::atomic<std::uint64_t> files_opened{0};
    std::atomic<std::uint64_t> bytes_read{0};
};

/// A file to read: where, its size and the key the walk saw (when known).
struct FileToRead {
    std::string path;  ///< in the file system's own bytes
    std::uint64_t size = 0;
    std::optional<FileKey> key;
};

/// What reading a file learnt, and whether it may be remembered: `unchanged` says the open
/// file still had the walk's key (or no key was given), so what was read belongs to that key.
struct EdgeRead {
    std::uint64_t fingerprint = 0;
    bool unchanged = false;
};

/// A fingerprint of the first and the last `edge` bytes of a file (of the whole content when
/// that is shorter than both edges together). Files of one size whose fingerprints differ
/// cannot be identical. Nothing when the file cannot be opened or read, or is no longer of its size.
[[nodiscard]] std::optional<EdgeRead> read_edges(const FileToRead& file, std::size_t edge, ReadCounts& counts);

/// Asks the system to start reading byte ranges of a file that will be read soon, without
/// waiting for them: a single reader then finds them in memory, and the disk gets many
/// requests at once to order as it likes (a rotating disk sorts them by place, a solid-state
/// one serves them in parallel). Ranges are (offset, length); failures are ignored.
void prefetch(const FileToRead& file, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges);

/// Whether the bytes at `offsets` of a file are in the page cache now (false when unknown).
[[nodiscard]] bool in_memory(const FileToRead& file, std::initializer_list<std::uint64_t> offsets);

/// One file's outcome in a comparison.
struct Compared {
    int kind = -1;  ///< files with the same kind have identical content; -1: left out (unreadable)
    std::uint64_t content_hash = 0;
    bool unchanged = false;
};

/// Reads files of one size side by side, `chunk` bytes of each at a time, and sorts them into
/// kinds of byte-identical content: the comparison is exact, and each file is read once, to
/// its end, while its fast hash (`FastHash` of the whole content) is taken on the way. A file
/// that cannot be opened, fails while being read or no longer has the size is left out.
/// Kinds are numbered from 0 in the order of their first file. Holds every file open at once:
/// callers bound the count.
[[nodiscard]] std::vector<Compared> compare_in_lockstep(std::span<const FileToRead> files, std::size_t chunk, ReadCounts& counts);

}  // namespace media_organize
