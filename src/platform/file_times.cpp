#include "platform/file_times.hpp"

namespace platform {

shared::UnixTime modification_time(const struct stat& info) noexcept {
    const auto spec = access_and_modification_times(info)[1];
    return {static_cast<std::int64_t>(spec.tv_sec), static_cast<std::uint32_t>(spec.tv_nsec)};
}

std::array<struct timespec, 2> access_and_modification_times(const struct stat& info) noexcept {
#if defined(__APPLE__)
    return {info.st_atimespec, info.st_mtimespec};
#else
    return {info.st_atim, info.st_mtim};
#endif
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
