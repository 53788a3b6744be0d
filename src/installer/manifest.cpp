#include "installer/manifest.hpp"

#include "platform/paths.hpp"
#include "shared/files.hpp"
#include "shared/json/json.hpp"
#include "shared/private_file.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace installer {

bool is_extension_id(std::string_view id) noexcept {
    return id.size() == 32 && std::ranges::all_of(id, [](char c) { return c >= 'a' && c <= 'p'; });
}

std::expected<std::vector<std::string>, std::string> allowed_origins(const std::optional<std::string>& extension_id) {
    std::vector<std::string> origins{fmt::format("chrome-extension://{}/", builtin_extension_id)};
    if (!extension_id) return origins;
    const auto id = shared::is_valid_utf8(*extension_id) ? shared::trim(*extension_id) : std::string_view(*extension_id);
    if (id.empty()) return origins;
    if (!is_extension_id(id)) {
        return std::unexpected(std::string("the extension id must be 32 letters from a to p, as the browser shows it"));
    }
    if (id != builtin_extension_id) origins.push_back(fmt::format("chrome-extension://{}/", id));
    return origins;
}

std::expected<std::string, std::string> manifest_text(std::string_view executable_path, const std::vector<std::string>& origins) {
    if (!shared::is_valid_utf8(executable_path)) {
        return std::unexpected(
            fmt::format("the program's path is not valid UTF-8, so no manifest can name it exactly: {}; move the program to a "
                        "folder whose name is valid UTF-8 and run the installer again",
                        shared::utf8_lossy(executable_path)));
    }
    shared::Json manifest{
        {"allowed_origins", origins}, {"description", host_description}, {"name", host_name}, {"path", executable_path}, {"type", "stdio"},
    };
    auto text = shared::dump_pretty(manifest);
    if (!text) return std::unexpected(fmt::format("serialize manifest: {}", text.error()));
    return text;
}

Verdict owner_of(const std::filesystem::path& file, const std::filesystem::path& self, Reading reading) {
    const auto bytes = reading == Reading::own_file_only ? shared::read_file_nofollow(file) : shared::read_file(file);
    if (!bytes) return {Owner::unreadable, bytes.error()};
    const auto document = shared::parse_json(*bytes);
    if (!document || !document->is_object() || !document->contains("path") || !(*document)["path"].is_string()) {
        return {Owner::unreadable, "not a manifest with a path"};
    }
    const auto path = (*document)["path"].get<std::string>();
    if (path == self.native() || platform::is_running_executable(path)) return {Owner::this_program, path};
    return {Owner::another_program, path};
}

}  // namespace installer
