#include "desktop_cleanup/next_available.hpp"

#include "desktop_cleanup/categories.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

namespace desktop_cleanup {
namespace {

enum class Place { free, taken, too_long };

Place place_of(const std::filesystem::path& path) {
    // Checked by length too: in a folder that does not exist yet (a dry run) the system would
    // not look at the name at all.
    if (path.filename().native().size() > NAME_MAX) return Place::too_long;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return Place::taken;
    return errno == ENAMETOOLONG ? Place::too_long : Place::free;
}

}  // namespace

std::expected<std::filesystem::path, NoFreeName> next_available(const std::filesystem::path& folder, std::string_view name) {
    const auto too_long = [&](const std::filesystem::path& candidate) {
        return std::unexpected(
            NoFreeName{NoFreeName::Why::too_long,
                       fmt::format("no free name for {} in {}: {} is too long", shared::utf8_lossy(name),
                                   shared::utf8_lossy(folder.native()), shared::utf8_lossy(candidate.filename().native()))});
    };
    auto candidate = folder / name;
    switch (place_of(candidate)) {
        case Place::free: return candidate;
        case Place::too_long: return too_long(candidate);
        case Place::taken: break;
    }
    const auto [stem, extension] = split_name(name);
    const std::string extension_text = extension ? fmt::format(".{}", *extension) : std::string();
    for (int i = 1; i <= max_numbered_names; ++i) {
        candidate = folder / fmt::format("{} ({}){}", stem, i, extension_text);
        switch (place_of(candidate)) {
            case Place::free: return candidate;
            case Place::too_long: return too_long(candidate);
            case Place::taken: break;
        }
    }
    return std::unexpected(NoFreeName{NoFreeName::Why::all_taken,
                                      fmt::format("no free name for {} in {}: all {} numbered names are taken", shared::utf8_lossy(name),
                                                  shared::utf8_lossy(folder.native()), max_numbered_names)});
}

}  // namespace desktop_cleanup
