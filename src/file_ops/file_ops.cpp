#include "file_ops/file_ops.hpp"

#include "file_ops/file_entry.hpp"
#include "file_ops/safe_resolve.hpp"
#include "platform/file_calls.hpp"
#include "platform/trash.hpp"
#include "shared/files.hpp"
#include "shared/page.hpp"
#include "shared/unicode_lower.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace file_ops {
namespace {

namespace fs = std::filesystem;
using shared::Json;
using Result = std::expected<Json, std::string>;

std::optional<struct stat> status_of(const fs::path& path, shared::FollowLinks follow) {
    struct stat info {};
    const int rc = follow == shared::FollowLinks::yes ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (rc != 0) return std::nullopt;
    return info;
}

/// Folders first, then by lower-cased name; equal keys keep the folder's own order.
void sort_listing(std::vector<FileEntry>& entries) {
    struct Keyed {
        bool folder;
        std::string key;
        FileEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (auto& entry : entries) keyed.push_back({entry.type == "dir", shared::unicode_lower(entry.name), std::move(entry)});
    std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
        if (a.folder != b.folder) return a.folder;
        return a.key < b.key;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

}  // namespace

Result list(std::string_view text, const shared::Page& page) {
    const auto path = safe_resolve(text, Existence::required);
    if (!path) return std::unexpected(path.error());
    const auto info = status_of(*path, shared::FollowLinks::yes);
    if (!info || !S_ISDIR(info->st_mode)) return std::unexpected(fmt::format("not a directory: {}", path_text(*path)));
    auto dir = shared::Directory::open(*path);
    if (!dir) return std::unexpected(fmt::format("read_dir: {}", dir.error()));

    std::vector<FileEntry> entries;
    while (const auto name = dir->next_name()) {
        // An entry that vanished or cannot be examined is left out rather than failing the listing.
        if (const auto status = dir->status(*name, shared::FollowLinks::no)) entries.push_back(describe(*name, *status));
    }
    sort_listing(entries);

    // A page is cut from the whole sorted listing, so pages put together give the listing.
    const std::size_t begin = page.begin(entries.size()), end = page.end(entries.size());
    Json items = Json::array();
    for (std::size_t i = begin; i < end; ++i) {
        Json item = Json::object();
        add_members(entries[i], item);
        items.push_back(std::move(item));
    }
    Json out{{"path", path_text(*path)}, {"entries", std::move(items)}, {"count", end - begin}};
    if (page.asked) {
        out["total"] = entries.size();
        if (end < entries.size()) out["nextOffset"] = end;
    }
    return out;
}

Result mkdir(std::string_view text) {
    const auto path = safe_resolve(text, Existence::may_be_new);
    if (!path) return std::unexpected(path.error());
    // A dangling link counts as something: creating a folder there would fail anyway.
    if (status_of(*path, shared::FollowLinks::no)) return std::unexpected(fmt::format("path already exists: {}", path_text(*path)));
    if (auto made = shared::make_dirs(*path); !made) return std::unexpected(fmt::format("create_dir_all: {}", made.error()));
    return Json{{"ok", true}, {"created", path_text(*path)}};
}

Result trash(std::string_view text) {
    const auto path = safe_resolve_item(text, "trash");
    if (!path) return std::unexpected(path.error());
    if (auto trashed = platform::move_to_trash(*path); !trashed) return std::unexpected(trashed.error());
    return Json{{"ok", true}, {"trashed", path_text(*path)}};
}

Result info(std::string_view text) {
    const auto path = safe_resolve(text, Existence::required);
    if (!path) return std::unexpected(path.error());
    struct stat status {};
    if (::stat(path->c_str(), &status) != 0) return std::unexpected(fmt::format("stat: {}", shared::errno_description(errno)));
    Json out{{"path", path_text(*path)}};
    add_members(describe(path->filename().native(), status), out);
    return out;
}

Result move(std::string_view from_text, std::string_view to_text) {
    const auto from = safe_resolve_item(from_text, "move");
    if (!from) return std::unexpected(from.error());
    const auto to = safe_resolve(to_text, Existence::may_be_new);
    if (!to) return std::unexpected(to.error());
    if (status_of(*to, shared::FollowLinks::yes)) return std::unexpected(fmt::format("destination already exists: {}", path_text(*to)));
    // The rename itself refuses an existing target too, so an item that appears after the
    // check above is never replaced.
    if (auto renamed = platform::rename_no_replace(*from, *to); !renamed) {
        return std::unexpected(fmt::format("rename: {}", renamed.error().description));
    }
    return Json{{"ok", true}, {"from", path_text(*from)}, {"to", path_text(*to)}};
}

}  // namespace file_ops
