#pragma once

#include "shared/fd.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shared {

/// Opens a file in a shared temporary folder for rewriting (created 0600, truncated) without
/// following a symbolic link planted at its name by another user.
[[nodiscard]] std::expected<UniqueFd, std::string> open_for_rewrite_nofollow(const std::filesystem::path& path);

/// Replaces the whole content of such a file in place; the error is the system's description.
[[nodiscard]] std::expected<void, std::string> rewrite_file_nofollow(const std::filesystem::path& path, std::string_view bytes);

/// Reads such a file without following a symbolic link at its name.
[[nodiscard]] std::expected<std::string, std::string> read_file_nofollow(const std::filesystem::path& path);

}  // namespace shared
