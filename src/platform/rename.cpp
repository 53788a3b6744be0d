#include "platform/rename.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::expected<void, RenameError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__APPLE__)
    const int rc = ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL);
#else
    const int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#endif
    if (rc == 0) return {};
    const int error = errno;
    return std::unexpected(RenameError{error, std::strerror(error)});
}

}  // namespace platform
