#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace shared {

/// The variable's bytes, whatever they are; nothing when it is unset.
[[nodiscard]] std::optional<std::string> env_bytes(const char* name);

/// The variable's value when it is set and valid UTF-8.
[[nodiscard]] std::optional<std::string> env_text(const char* name);

/// HOME as raw bytes, for operations that cannot work without it; the error reads
/// "HOME environment variable not set".
[[nodiscard]] std::expected<std::string, std::string> required_home();

/// HOME, else USERPROFILE (each only when valid text), else ".". Used where a missing home
/// folder is not an error.
[[nodiscard]] std::filesystem::path home_or_fallback();

}  // namespace shared
