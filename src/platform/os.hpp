#pragma once

#include <string_view>

namespace platform {

/// The two sides of the platform layer. Both are compiled everywhere (so the macOS side is
/// tested on Linux with stand-in tools); `native_os` is the one the running build uses.
enum class Os { macos, linux_desktop };

#if defined(__APPLE__)
inline constexpr Os native_os = Os::macos;
#else
inline constexpr Os native_os = Os::linux_desktop;
#endif

/// The name the bridge reports for a side: "macos" or "linux".
[[nodiscard]] constexpr std::string_view os_name(Os os) noexcept { return os == Os::macos ? "macos" : "linux"; }

}  // namespace platform
