#pragma once

#include "media_organize/classify.hpp"
#include "shared/json/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace media_organize
