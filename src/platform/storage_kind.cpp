#include "platform/storage_kind.hpp"

#include <sys/types.h>
#include <sys/uio.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

namespace platform {
namespace {

/// The first character of a small sysfs attribute, or nothing.
std::optional<char> first_char_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    char c = 0;
    if (!(in >> c)) return std::nullopt;
    return c;
}

}  // namespace

StorageKind storage_kind_in_sysfs(const std::filesystem::path& sys, std::uint32_t major, std::uint32_t minor) {
    const auto entry = sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor));
    // A whole disk has its queue; a partition's entry sits inside its disk's folder.
    for (const auto& queue : {entry / "queue", entry / ".." / "queue"}) {
        if (const auto flag = first_char_of(queue / "rotational")) {
            if (*flag == '1') return StorageKind::rotating;
            if (*flag == '0') return StorageKind::solid_state;
        }
    }
    return StorageKind::unknown;
}

StorageKind storage_kind(std::uint64_t device, Os os) {
    if (os != Os::linux_desktop) return StorageKind::unknown;
    const auto dev = static_cast<dev_t>(device);
    return storage_kind_in_sysfs("/sys", static_cast<std::uint32_t>(major(dev)), static_cast<std::uint32_t>(minor(dev)));
}

std::optional<bool> in_page_cache(int fd, std::initializer_list<std::uint64_t> offsets) {
#if defined(RWF_NOWAIT)
    for (const std::uint64_t offset : offsets) {
        char byte = 0;
        iovec piece{&byte, 1};
        const ssize_t n = ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (n < 0 && errno == EAGAIN) return false;
        if (n < 0) return std::nullopt;  // a kernel or file system without the flag
    }
    return true;
#else
    (void)fd, (void)offsets;
    return std::nullopt;
#endif
}

}  // namespace platform
