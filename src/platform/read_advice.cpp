#include "platform/read_advice.hpp"

#include <fcntl.h>

namespace platform {

void advise_sequential(int fd) noexcept {
#if defined(POSIX_FADV_SEQUENTIAL)
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)fd;
#endif
}

void advise_will_need(int fd, std::uint64_t offset, std::uint64_t length) noexcept {
#if defined(POSIX_FADV_WILLNEED)
    (void)::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
#else
    (void)fd, (void)offset, (void)length;
#endif
}

}  // namespace platform
