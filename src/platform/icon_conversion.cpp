#include "platform/icon_conversion.hpp"

#include "platform/paths.hpp"
#include "shared/files.hpp"
#include "shared/process.hpp"
#include "shared/time.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace platform {

ConvertedIcon::ConvertedIcon() {
    if (auto dir = temp_dir())
        path_ = *dir / fmt::format("orvane-icon-{}-{}.png", ::getpid(), shared::subsec_nanos_now());
    else
        no_folder_ = std::move(dir.error());
}

ConvertedIcon::~ConvertedIcon() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
}

std::expected<std::string, std::string> ConvertedIcon::convert(const std::vector<std::string>& argv, std::string_view failure_text) const {
    if (path_.empty()) return std::unexpected(no_folder_);
    const auto run = shared::run_process(argv);
    if (!run) return std::unexpected(run.error());
    if (!run->succeeded()) return std::unexpected(std::string(failure_text));
    return shared::read_file(path_);
}

}  // namespace platform
