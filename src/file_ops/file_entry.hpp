#pragma once

#include "shared/json/json.hpp"
#include "shared/time.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace file_ops {

/// One item as a listing or `info` describes it.
struct FileEntry {
    std::string name;                     ///< as text, invalid UTF-8 replaced
    std::string_view type;                ///< "dir", "symlink" or "file"
    std::uint64_t size = 0;               ///< as the file system reports it for the item itself
    std::optional<std::string> modified;  ///< nothing before 1970
    bool hidden = false;
};

/// Describes an item from its raw name and its status (of the link itself, or of what it
/// points to, as the caller chose).
[[nodiscard]] FileEntry describe(std::string_view raw_name, const struct stat& info);

/// RFC 3339 with "+00:00" for a modification time; nothing before 1970, and the empty text for
/// a time past the year 9999, which the format cannot write.
[[nodiscard]] std::optional<std::string> modified_text(shared::UnixTime time);

/// The entry's members (`name`, `type`, `size`, `modified`, `hidden`) added to `out`.
void add_members(const FileEntry& entry, shared::Json& out);

}  // namespace file_ops
