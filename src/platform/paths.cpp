#include "platform/paths.hpp"

#include "shared/env.hpp"
#include "shared/files.hpp"
#include "shared/text.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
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

namespace {

std::expected<std::filesystem::path, std::string> private_temp_dir(const std::filesystem::path& base) {
    const auto dir = base / fmt::format("orvane-helper-{}", ::geteuid());
    const auto refuse = [&](std::string_view why) {
        return std::unexpected(fmt::format("temporary folder {} refused: {}", shared::utf8_lossy(dir.native()), why));
    };
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse(shared::errno_description(errno));
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return refuse(shared::errno_description(errno));
    if (S_ISLNK(info.st_mode)) return refuse("it is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return refuse("it is not a folder");
    if (info.st_uid != ::geteuid()) return refuse("it belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("it is writable by other users");
    return dir;
}

}  // namespace

std::expected<std::filesystem::path, std::string> temp_dir() {
    if (auto tmpdir = shared::env_bytes("TMPDIR"); tmpdir && !tmpdir->empty()) return std::filesystem::path(*tmpdir);
    if (auto user = user_temp_dir()) return *user;
    return private_temp_dir("/tmp");
}

std::expected<void*, ModuleFailure> module_entry_beside_executable(std::string_view file_name, const char* symbol) {
    const auto executable = executable_path();
    if (!executable) return std::unexpected(ModuleFailure{ModuleStep::locate, executable.error()});
    const auto module_path = executable->parent_path() / file_name;
    void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return std::unexpected(ModuleFailure{ModuleStep::load, ::dlerror()});
    void* entry = ::dlsym(module, symbol);
    if (entry == nullptr) return std::unexpected(ModuleFailure{ModuleStep::find_entry, ::dlerror()});
    return entry;
}

}  // namespace platform
