#include "platform/flush.hpp"

#include <unistd.h>

namespace platform {

bool flush_file_data(int fd) noexcept {
#if defined(__APPLE__)
    // macOS declares no fdatasync; fsync flushes the data as well, as the rest of the
    // program's saves do.
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

}  // namespace platform
