#include "media_organize/pick_folder.hpp"

#include "platform/folder_chooser.hpp"

#include <string_view>

namespace media_organize {

std::expected<shared::Json, std::string> pick_folder(const shared::Json& args) {
    std::string_view prompt = "Choose a folder";
    if (args.is_object()) {
        if (const auto title = args.find("title"); title != args.end() && title->is_string()) prompt = title->get_ref<const std::string&>();
    }
    const auto chosen = platform::choose_folder(prompt);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return shared::Json{{"canceled", true}};
    return shared::Json{{"canceled", false}, {"path", **chosen}};
}

}  // namespace media_organize
