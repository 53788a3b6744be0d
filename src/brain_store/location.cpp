#include "brain_store/location.hpp"

#include "platform/data_folders.hpp"
#include "shared/env.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <unistd.h>

namespace brain_store {

std::filesystem::path data_dir() {
    if (auto chosen = shared::env_text("ORVANE_BRAIN_DIR"); chosen && !shared::trim(*chosen).empty()) return *chosen;
    return platform::helper_data_dir() / "brain";
}

std::filesystem::path temp_store_path(const std::filesystem::path& dir) {
    return (dir / store_file_name).replace_extension(fmt::format("tmp-{}", ::getpid()));
}

}  // namespace brain_store
