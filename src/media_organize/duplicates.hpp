#pragma once

#include "media_organize/content_compare.hpp"
#include "media_organize/file_key.hpp"
#include "media_organize/hash_cache.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace media_organize {

/// Files larger than this are never hashed and never reported as duplicates.
inline constexpr std::uint64_t max_hashed_size = 419'430'400;

/// A file that takes part in duplicate detection (its size is known and not zero).
struct DupCandidate {
    std::size_t index = 0;  ///< the file's position in the scan
    std::uint64_t size = 0;
    std::string path;            ///< in the file system's own bytes
    std::string name;            ///< file name as text, for the keeper order
    std::optional<FileKey> key;  ///< as the walk saw it; without one, nothing is remembered
};

/// Files with identical content; the keeper first, then the others in keeper order.
struct DupGroup {
    std::vector<std::size_t> members;  ///< scan indices
};

struct DupOptions {
    unsigned threads = 0;          ///< most threads reading at once (0: as many as the machine has cores)
    HashCache* cache = nullptr;    ///< what earlier passes learnt, and where this one tells it
    ReadCounts* counts = nullptr;  ///< where to count what was read
};

/// Groups byte-identical files (files that cannot be read are left out). Each group is ordered
/// by the keeper rule: names without a duplicate marker before marked ones, then shorter
/// names first, then scan order. Candidates must come in scan order. Groups come out ordered
/// by their first file in scan order.
///
/// The groups are exactly those of equal SHA-256 digests of the whole content: files are
/// ruled out by size, then by their first and last blocks, and the rest are compared byte for
/// byte (which needs no digest at all; see duplicates.cpp). With a cache, files whose key is
/// unchanged since an earlier pass are not read again.
[[nodiscard]] std::vector<DupGroup> find_duplicates(const std::vector<DupCandidate>& candidates, const DupOptions& options = {});

}  // namespace media_organize
