#include "desktop_cleanup/categories.hpp"

#include <algorithm>
#include <span>

namespace desktop_cleanup {
namespace {

using namespace std::string_view_literals;

constexpr std::array images{"png"sv,  "jpg"sv,  "jpeg"sv, "gif"sv, "webp"sv, "svg"sv,
                            "heic"sv, "heif"sv, "tiff"sv, "tif"sv, "bmp"sv,  "ico"sv};
constexpr std::array pdfs{"pdf"sv};
constexpr std::array docs{"doc"sv, "docx"sv, "xls"sv, "xlsx"sv,  "ppt"sv,     "pptx"sv, "txt"sv,
                          "md"sv,  "rtf"sv,  "csv"sv, "pages"sv, "numbers"sv, "key"sv};
constexpr std::array videos{"mp4"sv, "mov"sv, "avi"sv, "mkv"sv, "webm"sv, "m4v"sv, "wmv"sv};
constexpr std::array audio{"mp3"sv, "wav"sv, "m4a"sv, "flac"sv, "aac"sv, "ogg"sv, "aiff"sv};

struct FileCategory {
    Category category;
    std::span<const std::string_view> extensions;
};

constexpr std::array<FileCategory, 5> file_categories{{
    {Category::images, images},
    {Category::pdfs, pdfs},
    {Category::docs, docs},
    {Category::videos, videos},
    {Category::audio, audio},
}};

}  // namespace

std::string_view folder_name(Category category) noexcept {
    switch (category) {
        case Category::folders: return "_Folders";
        case Category::images: return "_Images";
        case Category::pdfs: return "_PDFs";
        case Category::docs: return "_Docs";
        case Category::videos: return "_Videos";
        case Category::audio: return "_Audio";
        case Category::misc: return "_Misc";
    }
    return "_Misc";
}

bool is_category_folder(std::string_view name) noexcept {
    return std::ranges::any_of(all_categories, [&](Category c) { return folder_name(c) == name; });
}

Category category_for_extension(std::string_view lower_extension) noexcept {
    for (const auto& row : file_categories) {
        if (std::ranges::find(row.extensions, lower_extension) != row.extensions.end()) return row.category;
    }
    return Category::misc;
}

NameParts split_name(std::string_view name) noexcept {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace desktop_cleanup
