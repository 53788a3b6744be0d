#include "installer/manifest_owner.hpp"

#include "platform/paths.hpp"
#include "shared/files.hpp"
#include "shared/json/json.hpp"
#include "shared/private_file.hpp"

namespace installer {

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
