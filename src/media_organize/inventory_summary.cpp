#include "media_organize/inventory_summary.hpp"

#include <algorithm>

namespace media_organize {

using shared::Json;

shared::Json to_json(const Rec& rec) {
    shared::Json out = {
        {"path", rec.path},
        {"name", rec.name},
        {"dir", rec.dir},
        {"ext", rec.ext},
        {"size", rec.size},
        {"cat", category_name(rec.cat)},
        {"isVideo", rec.is_video},
        {"artist", rec.artist},
        {"album", rec.album},
        {"title", rec.title},
        {"track", rec.track ? shared::Json(*rec.track) : shared::Json(nullptr)},
        {"year", rec.year ? shared::Json(*rec.year) : shared::Json(nullptr)},
        {"isDup", rec.is_dup},
    };
    if (rec.dup_of) out["dupOf"] = *rec.dup_of;
    return out;
}

InventorySummary::InventorySummary(std::size_t expected_files) { records_.reserve(expected_files); }

void InventorySummary::add(Rec rec) {
    const std::size_t index = records_.size();
    by_category_[static_cast<std::size_t>(rec.cat)].push_back(index);
    const auto [it, fresh] = folder_index_.try_emplace(rec.dir, folders_.size());
    if (fresh) folders_.push_back({rec.dir, 0});
    ++folders_[it->second].count;
    records_.push_back(std::move(rec));
}

void InventorySummary::mark_duplicates(std::vector<DupGroup> groups) {
    for (const DupGroup& group : groups) {
        const std::string& keeper = records_[group.members.front()].path;
        for (std::size_t k = 1; k < group.members.size(); ++k) {
            Rec& rec = records_[group.members[k]];
            rec.is_dup = true;
            rec.dup_of = keeper;
        }
    }
    groups_ = std::move(groups);
}

Json InventorySummary::result(const std::string& root) const {
    Json categories = Json::object();
    for (const Category category : all_categories) {
        const auto& indices = by_category_[static_cast<std::size_t>(category)];
        Json sample = Json::array();
        for (std::size_t k = 0; k < indices.size() && k < result_sample_cap; ++k) {
            const Rec& rec = records_[indices[k]];
            sample.push_back(sample_label(rec.artist, rec.title, rec.name));
        }
        categories[std::string(category_name(category))] = {{"count", indices.size()}, {"sample", std::move(sample)}};
    }

    std::vector<FolderCount> folders = folders_;
    std::ranges::stable_sort(folders, std::greater<>(), &FolderCount::count);
    Json folder_list = Json::array();
    for (std::size_t k = 0; k < folders.size() && k < result_folder_cap; ++k) {
        folder_list.push_back({{"dir", folders[k].dir}, {"count", folders[k].count}});
    }

    Json groups = Json::array();
    std::size_t dup_extra = 0;
    for (const DupGroup& group : groups_) {
        dup_extra += group.members.size() - 1;
        if (groups.size() >= result_group_cap) continue;
        Json files = Json::array();
        for (std::size_t k = 0; k < group.members.size() && k < result_group_paths_cap; ++k) {
            files.push_back(records_[group.members[k]].path);
        }
        groups.push_back(
            {{"original", records_[group.members.front()].path}, {"count", group.members.size()}, {"files", std::move(files)}});
    }

    Json files = Json::array();
    for (std::size_t k = 0; k < records_.size() && k < result_file_cap; ++k) files.push_back(to_json(records_[k]));

    const std::size_t video_count = by_category_[static_cast<std::size_t>(Category::video)].size();
    return Json{{"root", root},
                {"total", records_.size()},
                {"audioCount", records_.size() - video_count},
                {"videoCount", video_count},
                {"categories", std::move(categories)},
                {"folders", std::move(folder_list)},
                {"dupGroups", std::move(groups)},
                {"dupExtra", dup_extra},
                {"files", std::move(files)}};
}

}  // namespace media_organize
