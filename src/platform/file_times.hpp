#pragma once

#include "shared/time.hpp"

#include <sys/stat.h>

#include <array>
#include <ctime>

namespace platform {

/// The modification time recorded in a status (the field is named differently on macOS).
[[nodiscard]] shared::UnixTime modification_time(const struct stat& info) noexcept;

/// The access and modification times recorded in a status, in the order `futimens` takes them.
[[nodiscard]] std::array<struct timespec, 2> access_and_modification_times(const struct stat& info) noexcept;

/// The status change time recorded in a status (set by the system on every change of the
/// content, the name or the metadata; nobody can set it back).
[[nodiscard]] shared::UnixTime change_time(const struct stat& info) noexcept;

}  // namespace platform
