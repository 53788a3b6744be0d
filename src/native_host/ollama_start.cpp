#include "native_host/ollama_start.hpp"

#include "platform/apps.hpp"

namespace native_host {

std::vector<std::string> engine_start_command(const std::filesystem::path& location) {
    if (location.extension() == ".app") return platform::open_bundle_command(location);
    return {location.string(), "serve"};
}

}  // namespace native_host
