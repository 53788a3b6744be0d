#include "media_organize/tag_reader.hpp"
#include "shared/diagnostics.hpp"

#include "media_organize/tag_module_api.h"
#include "platform/paths.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>

namespace media_organize {
namespace {

OrvaneReadTags load_tag_module() {
    // Kept loaded for the rest of the process: later scans reuse it.
    const auto entry = platform::module_entry_beside_executable("orvane-taglib.so", ORVANE_READ_TAGS_SYMBOL);
    if (!entry) {
        shared::diagnostic("tags unavailable: {}", entry.error().text);
        return nullptr;
    }
    return reinterpret_cast<OrvaneReadTags>(*entry);
}

OrvaneReadTags tag_module() {
    static const OrvaneReadTags entry = load_tag_module();
    return entry;
}

}  // namespace

void TagItems::take(int item, std::string_view utf8) {
    std::string text = shared::utf8_lossy(utf8);
    switch (item) {
        case ORVANE_TAG_ARTIST: tags_.artist = std::move(text); break;
        case ORVANE_TAG_ALBUM_ARTIST: tags_.album_artist = std::move(text); break;
        case ORVANE_TAG_ALBUM: tags_.album = std::move(text); break;
        case ORVANE_TAG_TITLE: tags_.title = std::move(text); break;
        case ORVANE_TAG_TRACK:
            if (auto track = shared::parse_u64(text); track && *track <= UINT32_MAX) tags_.track = static_cast<std::uint32_t>(*track);
            break;
        case ORVANE_TAG_YEAR: tags_.year = parse_year(text); break;
        case ORVANE_TAG_RECORDING_DATE: recording_date_year_ = year_from_recording_date(text); break;
        default: break;
    }
}

CommonTags TagItems::finish() && {
    if (!tags_.year) tags_.year = recording_date_year_;
    return std::move(tags_);
}

std::optional<CommonTags> read_tags(const std::filesystem::path& path, std::string_view lower_extension) {
    const OrvaneReadTags read = tag_module();
    if (read == nullptr) return std::nullopt;
    TagItems items;
    const std::string extension(lower_extension);
    const auto sink = [](void* context, int item, const char* utf8, std::size_t length) {
        static_cast<TagItems*>(context)->take(item, std::string_view(utf8, length));
    };
    if (read(path.c_str(), extension.c_str(), sink, &items) == 0) return std::nullopt;
    return std::move(items).finish();
}

}  // namespace media_organize
