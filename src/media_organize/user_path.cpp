#include "media_organize/user_path.hpp"

#include "shared/env.hpp"

namespace media_organize {

std::expected<std::filesystem::path, std::string> resolve_user_path(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("missing path"));
    if (!text.starts_with('~')) return std::filesystem::path(text);
    std::string_view rest = text.substr(1);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    // There is no lookup of other users' homes: "~music" is the folder "music" in ours.
    return shared::home_or_fallback() / std::filesystem::path(rest);
}

}  // namespace media_organize
