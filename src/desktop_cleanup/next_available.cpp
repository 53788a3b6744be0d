#include "desktop_cleanup/next_available.hpp"

#include "desktop_cleanup/categories.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace desktop_cleanup {
namespace {

bool taken(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> next_available(const std::filesystem::path& folder, std::string_view name) {
    auto candidate = folder / name;
    if (!taken(candidate)) return candidate;
    const auto [stem, extension] = split_name(name);
    const std::string extension_text = extension ? fmt::format(".{}", *extension) : std::string();
    for (int i = 1; i <= max_numbered_names; ++i) {
        candidate = folder / fmt::format("{} ({}){}", stem, i, extension_text);
        if (!taken(candidate)) return candidate;
    }
    return std::unexpected(fmt::format("no free name for {} in {}: all {} numbered names are taken", shared::utf8_lossy(name),
                                       shared::utf8_lossy(folder.native()), max_numbered_names));
}

}  // namespace desktop_cleanup
