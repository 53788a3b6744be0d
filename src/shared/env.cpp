#include "shared/env.hpp"

#include "shared/text.hpp"

#include <cstdlib>

namespace shared {

std::optional<std::string> env_bytes(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
    auto value = env_bytes(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::expected<std::string, std::string> required_home() {
    if (auto home = env_bytes("HOME")) return *home;
    return std::unexpected(std::string("HOME environment variable not set"));
}

std::filesystem::path home_or_fallback() {
    if (auto home = env_text("HOME")) return *home;
    if (auto profile = env_text("USERPROFILE")) return *profile;
    return ".";
}

}  // namespace shared
