#include "file_ops/file_entry.hpp"

#include "platform/file_calls.hpp"
#include "shared/text.hpp"

namespace file_ops {
namespace {

/// 10000-01-01T00:00:00Z in seconds since the epoch.
constexpr std::int64_t first_second_after_9999 = 253'402'300'800;

}  // namespace

std::optional<std::string> modified_text(shared::UnixTime time) {
    if (time.seconds < 0) return std::nullopt;
    if (time.seconds >= first_second_after_9999) return std::string();
    return shared::rfc3339_offset(time);
}

FileEntry describe(std::string_view raw_name, const struct stat& info) {
    FileEntry entry;
    entry.name = shared::utf8_lossy(raw_name);
    entry.type = S_ISDIR(info.st_mode) ? "dir" : S_ISLNK(info.st_mode) ? "symlink" : "file";
    entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.modified = modified_text(platform::modification_time(info));
    entry.hidden = raw_name.starts_with('.');
    return entry;
}

void add_members(const FileEntry& entry, shared::Json& out) {
    out["name"] = entry.name;
    out["type"] = entry.type;
    out["size"] = entry.size;
    out["modified"] = entry.modified ? shared::Json(*entry.modified) : shared::Json(nullptr);
    out["hidden"] = entry.hidden;
}

}  // namespace file_ops
