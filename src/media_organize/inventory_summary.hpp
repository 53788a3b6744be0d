#pragma once

#include "media_organize/classify.hpp"
#include "media_organize/duplicates.hpp"
#include "shared/json/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace media_organize {

/// The inventory record of one media file.
struct Rec {
    std::string path;
    std::string name;  ///< last path component, empty if none
    std::string dir;   ///< parent folder's path, empty if none
    std::string ext;
    std::uint64_t size = 0;  ///< 0 when the metadata could not be read
    Category cat = Category::unsorted;
    bool is_video = false;
    std::string artist;
    std::string album;
    std::string title;
    std::optional<std::uint32_t> track;
    std::optional<std::int32_t> year;
    bool is_dup = false;
    std::optional<std::string> dup_of;  ///< the keeper's path
};

/// The record as the extension reads it; "dupOf" only when the file is a duplicate.
[[nodiscard]] shared::Json to_json(const Rec& rec);

/// Caps on what the result lists; its counts always cover everything found.
inline constexpr std::size_t result_file_cap = 8'000;
inline constexpr std::size_t result_folder_cap = 12;
inline constexpr std::size_t result_group_cap = 40;
inline constexpr std::size_t result_group_paths_cap = 8;
inline constexpr std::size_t result_sample_cap = 6;

/// Collects the records of a scan in walk order and builds the result object from them.
class InventorySummary {
public:
    explicit InventorySummary(std::size_t expected_files);

    /// Adds the next record in walk order.
    void add(Rec rec);
    /// Marks every non-keeper of each group as a duplicate of its keeper.
    void mark_duplicates(std::vector<DupGroup> groups);
    /// The inventory result object for the scanned `root`.
    [[nodiscard]] shared::Json result(const std::string& root) const;

    [[nodiscard]] const std::vector<Rec>& records() const noexcept { return records_; }

private:
    struct FolderCount {
        std::string dir;
        std::size_t count = 0;
    };

    std::vector<Rec> records_;
    std::array<std::vector<std::size_t>, all_categories.size()> by_category_;
    std::vector<FolderCount> folders_;
    std::unordered_map<std::string, std::size_t> folder_index_;
    std::vector<DupGroup> groups_;
};

}  // namespace media_organize
