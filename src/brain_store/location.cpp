#include "brain_store/location.hpp"

#include "platform/data_folders.hpp"
#include "shared/env.hpp"
#include "shared/private_folder.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <unistd.h>

namespace brain_store {

namespace {

std::optional<std::filesystem::path> chosen_dir() {
    if (auto chosen = shared::env_text("ORVANE_BRAIN_DIR"); chosen && !shared::trim(*chosen).empty()) return *chosen;
    return std::nullopt;
}

}  // namespace

std::filesystem::path data_dir() {
    if (auto chosen = chosen_dir()) return *chosen;
    return platform::helper_data_dir() / "brain";
}

std::expected<void, std::string> make_brain_dir(const std::filesystem::path& dir) {
    if (auto made = shared::make_private_dirs(dir); !made) return made;
    // The helper data folder also holds the answers the sync server stores.
    if (!chosen_dir()) shared::tighten_own_folder(dir.parent_path());
    // The store, its index, files set aside and temporary files all begin with the store's stem.
    shared::tighten_own_files(dir, {"canonical."});
    return {};
}

std::filesystem::path temp_store_path(const std::filesystem::path& dir) {
    return (dir / store_file_name).replace_extension(fmt::format("tmp-{}", ::getpid()));
}

}  // namespace brain_store
