#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace desktop_cleanup {

/// The category folders on the Desktop, in the order the summary lists them.
enum class Category { folders, images, pdfs, docs, videos, audio, misc };

inline constexpr std::array<Category, 7> all_categories{Category::folders, Category::images, Category::pdfs, Category::docs,
                                                        Category::videos,  Category::audio,  Category::misc};

/// The category's folder name, "_Folders" to "_Misc".
[[nodiscard]] std::string_view folder_name(Category category) noexcept;

/// True for the name of one of the seven category folders, which the cleanup never moves.
[[nodiscard]] bool is_category_folder(std::string_view name) noexcept;

/// The category of a file by its already lower-cased extension (`Category::misc` when no
/// category names it).
[[nodiscard]] Category category_for_extension(std::string_view lower_extension) noexcept;

/// A name split at its last dot: the extension is what follows the dot, provided something
/// precedes it ("foo." has the empty extension, ".profile" and "Notes" have none).
struct NameParts {
    std::string_view stem;
    std::optional<std::string_view> extension;
};
[[nodiscard]] NameParts split_name(std::string_view name) noexcept;

}  // namespace desktop_cleanup
