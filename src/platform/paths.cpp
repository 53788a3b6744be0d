#include "platform/paths.hpp"

#include "shared/env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace platform {

std::expected<std::filesystem::path, std::string> executable_path() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::unexpected(std::string("path buffer too small"));
    buffer.resize(std::strlen(buffer.c_str()));
    std::error_code ec;
    auto canonical = std::filesystem::canonical(buffer, ec);
    if (ec) return std::unexpected(ec.message());
    return canonical;
#else
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return path;
#endif
}

bool is_running_executable(const std::filesystem::path& path) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || ::access(path.c_str(), X_OK) != 0) return false;
#if defined(__APPLE__)
    return true;
#else
    // The link names the running file even after it was deleted or replaced; following it
    // reaches that file, so a different identity means the path now holds another file.
    struct stat running {};
    if (::stat("/proc/self/exe", &running) != 0) return false;
    return named.st_dev == running.st_dev && named.st_ino == running.st_ino;
#endif
}

std::optional<std::filesystem::path> user_temp_dir() {
#if defined(__APPLE__)
    char buffer[PATH_MAX];
    const size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
    if (n == 0 || n > sizeof buffer) return std::nullopt;
    return std::filesystem::path(buffer);
#else
    auto runtime = shared::env_bytes("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return std::nullopt;
    return std::filesystem::path(*runtime);
#endif
}

std::filesystem::path temp_dir() {
    if (auto tmpdir = shared::env_bytes("TMPDIR"); tmpdir && !tmpdir->empty()) return *tmpdir;
    if (auto user = user_temp_dir()) return *user;
    return "/tmp";
}

}  // namespace platform
