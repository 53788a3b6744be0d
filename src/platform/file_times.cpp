#include "platform/file_times.hpp"

namespace platform {

shared::UnixTime modification_time(const struct stat& info) noexcept {
#if defined(__APPLE__)
    const auto& spec = info.st_mtimespec;
#else
    const auto& spec = info.st_mtim;
#endif
    return {static_cast<std::int64_t>(spec.tv_sec), static_cast<std::uint32_t>(spec.tv_nsec)};
}

shared::UnixTime change_time(const struct stat& info) noexcept {
#if defined(__APPLE__)
    const auto& spec = info.st_ctimespec;
#else
    const auto& spec = info.st_ctim;
#endif
    return {static_cast<std::int64_t>(spec.tv_sec), static_cast<std::uint32_t>(spec.tv_nsec)};
}

}  // namespace platform
