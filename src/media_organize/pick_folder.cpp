#include "media_organize/pick_folder.hpp"

#include "platform/folder_chooser.hpp"

#include <string_view>

namespace media_organize {

std::expected<shared::Json, std::string> pick_folder(std::optional<std::string_view> title) {
    const auto chosen = platform::choose_folder(title.value_or("Choose a folder"));
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return shared::Json{{"canceled", true}};
    return shared::Json{{"canceled", false}, {"path", **chosen}};
}

}  // namespace media_organize
