#include "media_organize/inventory.hpp"

#include "media_organize/duplicates.hpp"
#include "media_organize/hash_cache.hpp"
#include "media_organize/inventory_summary.hpp"
#include "media_organize/job_files.hpp"
#include "media_organize/path_text.hpp"
#include "media_organize/tag_reader.hpp"
#include "media_organize/walk.hpp"
#include "shared/diagnostics.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace media_organize {
namespace {

using shared::Json;

void write_inv_job(const Json& job) { (void)write_json_file(inventory_job_name, job); }

Rec inspect(const Found& found) {
    Rec rec;
    rec.path = found.path;
    rec.name = std::string(file_name_of(found.path).value_or(""));
    rec.dir = std::string(parent_of(found.path).value_or(""));
    rec.ext = found.extension;
    rec.is_video = found.kind == MediaKind::video;
    std::optional<CommonTags> tags;
    if (found.facts) {
        rec.size = found.facts->size;
        if (found.kind == MediaKind::audio && rec.size > 0) tags = read_tags(found.real_path, found.extension);
    }
    rec.cat = category_of(found.kind, found.path, stem_of(rec.name), tags);
    rec.year = year_of(tags, found.facts ? found.facts->mtime_seconds : std::nullopt);
    auto display = display_fields(tags);
    rec.artist = std::move(display.artist);
    rec.album = std::move(display.album);
    rec.title = std::move(display.title);
    if (tags) rec.track = tags->track;
    return rec;
}

/// The duplicate pass with the cache of earlier scans; the cache is a help, never a condition:
/// one that cannot be read or saved costs only time.
std::vector<DupGroup> find_duplicates_remembered(const std::filesystem::path& root, const std::vector<DupCandidate>& candidates) {
    auto cache = HashCache::load(hash_cache_file());
    if (cache.ignored_because()) shared::diagnostic("media hash cache ignored, rebuilt: {}", *cache.ignored_because());
    auto groups = find_duplicates(candidates, {.cache = &cache});
    cache.forget_unseen_under(root);
    if (auto saved = cache.save(); !saved) shared::diagnostic("media hash cache not saved: {}", saved.error());
    return groups;
}

}  // namespace

std::size_t file_limit(std::optional<double> max) {
    if (!max) return default_file_limit;
    const double value = *max;
    // Truncation toward zero with saturation; not-a-number counts as 0.
    std::int64_t limit = 0;
    if (std::isnan(value))
        limit = 0;
    else if (value >= 9.2233720368547758e18)
        limit = std::numeric_limits<std::int64_t>::max();
    else if (value <= -9.2233720368547758e18)
        limit = std::numeric_limits<std::int64_t>::min();
    else
        limit = static_cast<std::int64_t>(value);
    if (limit <= 0) return default_file_limit;
    return static_cast<std::size_t>(std::min<std::int64_t>(limit, static_cast<std::int64_t>(max_file_limit)));
}

std::expected<Json, std::string> media_inventory(std::string_view path_text, std::size_t limit) {
    const auto root = resolve_user_path(path_text);
    if (!root) return std::unexpected(root.error());
    struct stat info {};
    if (has_nul_byte(root->native()) || ::stat(root->c_str(), &info) != 0) {
        return std::unexpected(fmt::format("folder not found: {}", shared::utf8_lossy(root->native())));
    }
    // Without a temporary folder to keep them in, nobody would ever see the run's progress or
    // its result: the start fails with the reason instead of answering "started".
    if (const auto job_file = temp_file(inventory_job_name); !job_file) return std::unexpected(job_file.error());
    remove_file_quietly(inventory_result_name);
    write_inv_job(running_job({{"state", "running"}, {"pct", 0}, {"message", "Finding media\u2026"}, {"done", 0}, {"total", 0}}));
    run_inventory(*root, limit);
    return Json{{"started", true}};
}

void run_inventory(const std::filesystem::path& root, std::size_t limit) {
    std::vector<Found> found = walk_media(root, limit);
    const std::size_t total = found.size();

    InventorySummary summary(total);
    std::vector<DupCandidate> candidates;
    candidates.reserve(total);  // growing it would copy every path again, page by fresh page
    for (std::size_t i = 0; i < total; ++i) {
        Rec rec = inspect(found[i]);
        // The walk's path is not needed again: the candidate takes it rather than a copy.
        if (found[i].facts && rec.size > 0)
            candidates.push_back({i, rec.size, std::move(found[i].real_path), rec.name, found[i].facts->key});
        summary.add(std::move(rec));
        if (i % 8 == 0 || i + 1 == total) {
            write_inv_job(running_job({{"state", "running"},
                                       {"pct", percent(i, total)},
                                       {"message", fmt::format("Inspecting {} of {}\u2026", i + 1, total)},
                                       {"done", i + 1},
                                       {"total", total}}));
        }
    }
    summary.mark_duplicates(find_duplicates_remembered(root, candidates));

    const auto written = write_json_file(inventory_result_name, summary.result(shared::utf8_lossy(root.native())));
    if (written) {
        const auto result_path = temp_file(inventory_result_name).value_or(std::filesystem::path());
        write_inv_job({{"state", "done"},
                       {"pct", 100},
                       {"message", "Done"},
                       {"done", total},
                       {"total", total},
                       {"resultPath", shared::utf8_lossy(result_path.native())},
                       {"count", total}});
    } else {
        write_inv_job({{"state", "error"}, {"pct", 0}, {"message", written.error()}});
    }
}

std::expected<Json, std::string> media_inventory_result(const shared::Page& page) {
    auto result = read_result_file(inventory_result_name, "no inventory result", "corrupt inventory result");
    if (result && result->is_object() && result->contains("files")) shared::apply_page(page, (*result)["files"], *result);
    return result;
}

Json media_inventory_job() { return read_job(inventory_job_name); }

}  // namespace media_organize
