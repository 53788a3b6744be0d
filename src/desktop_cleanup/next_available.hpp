#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace desktop_cleanup {

/// How many numbered names "stem (N).ext" are tried before giving up.
inline constexpr int max_numbered_names = 9999;

/// A path in `folder` where nothing exists yet, not even a dangling link: `name` itself, else
/// "stem (1).ext", "stem (2).ext", … (report.pdf → report (1).pdf, archive.tar.gz →
/// archive.tar (1).gz, Projects → Projects (1)). `name` is the raw file name. Fails when all
/// numbered names are taken, or when the free name would be longer than the system allows
/// (a name near the limit has no room for " (1)").
struct NoFreeName {
    enum class Why { all_taken, too_long };
    Why why;
    std::string text;
};
[[nodiscard]] std::expected<std::filesystem::path, NoFreeName> next_available(const std::filesystem::path& folder, std::string_view name);

}  // namespace desktop_cleanup
