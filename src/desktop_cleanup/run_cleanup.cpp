#include "desktop_cleanup/run_cleanup.hpp"

#include "desktop_cleanup/categories.hpp"
#include "desktop_cleanup/next_available.hpp"
#include "platform/file_calls.hpp"
#include "shared/env.hpp"
#include "shared/files.hpp"
#include "shared/text.hpp"
#include "shared/unicode_lower.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace desktop_cleanup {
namespace {

namespace fs = std::filesystem;
using shared::Json;

struct Item {
    std::string raw_name;  ///< the name on disk, used for every file system call
    std::string name;      ///< the same as text
};

struct PlannedMove {
    std::string from;
    std::string to;
    std::string_view category;
};

struct Summary {
    std::array<std::uint32_t, all_categories.size()> moved{};
    std::uint32_t skipped = 0;

    [[nodiscard]] std::uint32_t total() const {
        std::uint32_t sum = 0;
        for (const auto n : moved) sum += n;
        return sum;
    }
};

std::string text(const fs::path& path) { return shared::utf8_lossy(path.native()); }

struct Scan {
    std::vector<Item> folders;
    std::vector<Item> files;
};

std::expected<Scan, std::string> scan(const fs::path& desktop) {
    struct stat info {};
    if (::stat(desktop.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected(fmt::format("not a directory: {}", text(desktop)));
    }
    auto dir = shared::Directory::open(desktop);
    if (!dir) return std::unexpected(fmt::format("read_dir Desktop: {}", dir.error()));
    Scan found;
    while (const auto raw = dir->next_name()) {
        Item item{std::string(*raw), shared::utf8_lossy(*raw)};
        if (item.name.starts_with('.') || is_category_folder(item.name)) continue;
        const auto status = dir->status(item.raw_name, shared::FollowLinks::no);
        if (!status) continue;
        if (S_ISDIR(status->st_mode))
            found.folders.push_back(std::move(item));
        else if (S_ISREG(status->st_mode))
            found.files.push_back(std::move(item));
    }
    return found;
}

/// Finds a free name for `item` in the category folder and, unless this is a dry run, moves it
/// there. An item that appears at the chosen name first is never replaced: the next free name
/// is taken instead.
/// Why an item was not placed: `skip` leaves it where it is and the cleanup goes on.
struct NotPlaced {
    std::string text;
    bool skip = false;
};

std::expected<fs::path, NotPlaced> place(const fs::path& desktop, const Item& item, Category category, DryRun dry_run) {
    const auto folder = desktop / folder_name(category);
    const auto free_name = [&]() -> std::expected<fs::path, NotPlaced> {
        auto found = next_available(folder, item.raw_name);
        if (found) return *found;
        // A name with no room for a number stays on the Desktop, in a dry run and a real one alike.
        return std::unexpected(NotPlaced{found.error().text, found.error().why == NoFreeName::Why::too_long});
    };
    auto destination = free_name();
    if (!destination || dry_run == DryRun::yes) return destination;
    if (auto made = shared::make_dirs(folder); !made) {
        return std::unexpected(NotPlaced{fmt::format("mkdir {}: {}", folder_name(category), made.error())});
    }
    const auto from = desktop / item.raw_name;
    for (int attempt = 0;; ++attempt) {
        auto renamed = platform::rename_no_replace(from, *destination);
        if (renamed) return destination;
        if (renamed.error().code != EEXIST || attempt == max_numbered_names) {
            return std::unexpected(
                NotPlaced{fmt::format("rename {} → {}: {}", text(from), text(*destination), renamed.error().description)});
        }
        destination = free_name();
        if (!destination) return destination;
    }
}

Json result(DryRun dry_run, std::string message, const Summary& summary, const std::vector<PlannedMove>& planned) {
    Json counts{{"skipped", summary.skipped}};
    for (const auto category : all_categories)
        counts[std::string(folder_name(category))] = summary.moved[static_cast<std::size_t>(category)];
    Json moves = Json::array();
    for (const auto& move : planned) moves.push_back(Json{{"from", move.from}, {"to", move.to}, {"category", move.category}});
    return Json{{"ok", true},
                {"dryRun", dry_run == DryRun::yes},
                {"message", std::move(message)},
                {"summary", std::move(counts)},
                {"planned", std::move(moves)}};
}

}  // namespace

std::expected<Json, std::string> run_cleanup(DryRun dry_run) {
    const auto home = shared::required_home();
    if (!home) return std::unexpected(home.error());
    const auto desktop = fs::path(*home) / "Desktop";
    const auto found = scan(desktop);
    if (!found) return std::unexpected(found.error());

    Summary summary;
    std::vector<PlannedMove> planned;
    if (found->folders.empty() && found->files.empty()) {
        return result(dry_run, "Desktop is already clean — nothing to organize.", summary, planned);
    }

    const auto record = [&](const Item& item, Category category) -> std::expected<void, std::string> {
        const auto destination = place(desktop, item, category, dry_run);
        if (!destination && destination.error().skip) {
            ++summary.skipped;
            return {};
        }
        if (!destination) return std::unexpected(destination.error().text);
        planned.push_back({text(desktop / item.raw_name), text(*destination), folder_name(category)});
        ++summary.moved[static_cast<std::size_t>(category)];
        return {};
    };
    for (const auto& folder : found->folders) {
        if (auto done = record(folder, Category::folders); !done) return std::unexpected(done.error());
    }
    for (const auto& file : found->files) {
        const auto extension = split_name(file.name).extension;
        if (!extension || extension->empty()) {
            ++summary.skipped;
            continue;
        }
        if (auto done = record(file, category_for_extension(shared::unicode_lower(*extension))); !done)
            return std::unexpected(done.error());
    }

    const auto message = dry_run == DryRun::yes ? fmt::format("Preview: would organize {} items.", summary.total())
                                                : fmt::format("Organized {} items.", summary.total());
    return result(dry_run, message, summary, planned);
}

}  // namespace desktop_cleanup
