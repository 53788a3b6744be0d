#pragma once

#include "media_organize/classify.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace media_organize {

/// Reads the tags of one audio file through the tag module beside the executable, which is
/// loaded at the first call. Nothing when the file has no tag, cannot be read, or the module
/// cannot be loaded (said once on standard error).
[[nodiscard]] std::optional<CommonTags> read_tags(const std::filesystem::path& path, std::string_view lower_extension);

/// What the tag module handed over for one file, turned into tag fields.
class TagItems {
public:
    void take(int item, std::string_view utf8);
    [[nodiscard]] CommonTags finish() &&;

private:
    CommonTags tags_;
    std::optional<std::int32_t> recording_date_year_;
};

}  // namespace media_organize
