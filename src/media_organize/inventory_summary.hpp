#pragma once

#include "media_organize/classify.hpp"
#include "media_organize/duplicates.hpp"
#include "media_organize/inventory_record.hpp"
#include "shared/json/json.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace media_organize {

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
