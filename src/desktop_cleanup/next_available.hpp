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
/// numbered names are taken.
[[nodiscard]] std::expected<std::filesystem::path, std::string> next_available(const std::filesystem::path& folder,
                                                                              std::string_view name);

}  // namespace desktop_cleanup
