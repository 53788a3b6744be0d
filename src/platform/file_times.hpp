#pragma once

#include "shared/time.hpp"

#include <sys/stat.h>

namespace platform {

/// The modification time recorded in a status (the field is named differently on macOS).
[[nodiscard]] shared::UnixTime modification_time(const struct stat& info) noexcept;

}  // namespace platform
