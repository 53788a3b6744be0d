#include "shared/private_file.hpp"

#include "shared/files.hpp"
#include "shared/process.hpp"

#include <fcntl.h>

#include <cerrno>

namespace shared {

std::expected<UniqueFd, std::string> open_for_rewrite_nofollow(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(errno_description(errno));
    return fd;
}

std::expected<void, std::string> rewrite_file_nofollow(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = open_for_rewrite_nofollow(path);
    if (!fd) return std::unexpected(fd.error());
    return write_all(fd->get(), bytes);
}

std::expected<std::string, std::string> read_file_nofollow(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_description(errno));
    return read_open_file(fd.get());
}

}  // namespace shared
