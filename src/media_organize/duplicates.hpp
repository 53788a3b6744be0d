#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace media_organize {

/// Files larger than this are never hashed and never reported as duplicates.
inline constexpr std::uint64_t max_hashed_size = 419'430'400;

/// A file that takes part in duplicate detection (its size is known and not zero).
struct DupCandidate {
    std::size_t index = 0;  ///< the file's position in the scan
    std::uint64_t size = 0;
    std::filesystem::path path;
    std::string name;  ///< file name as text, for the keeper order
};

/// Files with identical content; the keeper first, then the others in keeper order.
struct DupGroup {
    std::vector<std::size_t> members;  ///< scan indices
};

/// Groups byte-identical files: same size, then the same SHA-256 of the whole content (files
/// that cannot be read are left out). Each group is ordered by the keeper rule: names without
/// a duplicate marker before marked ones, then shorter names first, then scan order.
/// Candidates must come in scan order. Groups come out ordered by their first file in scan
/// order. Hashing runs on up to `threads` threads (0: as many as the machine has cores).
[[nodiscard]] std::vector<DupGroup> find_duplicates(const std::vector<DupCandidate>& candidates, unsigned threads = 0);

}  // namespace media_organize
