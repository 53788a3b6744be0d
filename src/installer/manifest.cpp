#include "installer/manifest.hpp"

#include "shared/json.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

namespace installer {

std::vector<std::string> allowed_origins(const std::optional<std::string>& extension_id) {
    std::vector<std::string> origins{fmt::format("chrome-extension://{}/", builtin_extension_id)};
    if (extension_id) {
        const auto id = shared::trim(*extension_id);
        if (!id.empty()) {
            auto origin = fmt::format("chrome-extension://{}/", id);
            if (origin != origins.front()) origins.push_back(std::move(origin));
        }
    }
    return origins;
}

std::expected<std::string, std::string> manifest_text(std::string_view executable_path,
                                                      const std::vector<std::string>& origins) {
    shared::Json manifest{
        {"allowed_origins", origins},
        {"description", host_description},
        {"name", host_name},
        {"path", shared::utf8_lossy(executable_path)},
        {"type", "stdio"},
    };
    auto text = shared::dump_pretty(manifest);
    if (!text) return std::unexpected(fmt::format("serialize manifest: {}", text.error()));
    return text;
}

}  // namespace installer
