#include "platform/trash.hpp"

#include "platform/file_calls.hpp"
#include "platform/data_folders.hpp"
#include "shared/env.hpp"
#include "shared/fd.hpp"
#include "shared/files.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

std::expected<void, std::string> finder_trash(const std::filesystem::path& path) {
    const auto run = shared::run_process({"osascript", "-e", finder_delete_script(shared::utf8_lossy(path.native()))});
    if (!run) return std::unexpected(fmt::format("osascript spawn: {}", run.error()));
    if (!run->succeeded()) return std::unexpected(fmt::format("Finder delete failed: {}", shared::utf8_lossy(run->err)));
    return {};
}

/// Percent-encodes a path for a .trashinfo file: every byte but unreserved characters and "/".
std::string trashinfo_path(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.' || b == '~' ||
            b == '/') {
            out += ch;
        } else {
            out += fmt::format("%{:02X}", b);
        }
    }
    return out;
}

std::expected<void, std::string> freedesktop_trash(const std::filesystem::path& path) {
    const auto fail = [](std::string_view why) { return std::unexpected(fmt::format("trash failed: {}", why)); };
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return fail(ec.message());
    struct stat info {};
    if (::lstat(absolute.c_str(), &info) != 0) return fail(shared::errno_description(errno));

    const auto trash = xdg_data_home() / "Trash";
    (void)shared::make_dirs(trash.parent_path());
    for (const auto& dir : {trash, trash / "files", trash / "info"}) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(fmt::format("{}: {}", dir.string(), shared::errno_description(errno)));
    }

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const auto info_text = fmt::format("[Trash Info]\nPath={}\nDeletionDate={:04}-{:02}-{:02}T{:02}:{:02}:{:02}\n",
                                       trashinfo_path(absolute.lexically_normal().native()), local.tm_year + 1900, local.tm_mon + 1,
                                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    // The info file is created exclusively first: it reserves the name in files/ against
    // other programs trashing at the same time.
    const auto name = absolute.filename().native();
    const auto stem = absolute.filename().stem().native(), extension = absolute.filename().extension().native();
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = n == 1 ? name : fmt::format("{}.{}{}", stem, n, extension);
        const auto info_file = trash / "info" / (candidate + ".trashinfo");
        shared::UniqueFd fd(::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return fail(shared::errno_description(errno));
        }
        if (auto written = shared::write_all(fd.get(), info_text); !written) {
            ::unlink(info_file.c_str());
            return fail(written.error());
        }
        fd.reset();
        auto moved = rename_no_replace(absolute, trash / "files" / candidate);
        if (moved) return {};
        ::unlink(info_file.c_str());
        if (moved.error().code == EEXIST) continue;
        if (moved.error().code == EXDEV) return fail("the item is on another volume than the home Trash");
        return fail(moved.error().description);
    }
    return fail("no free name in the Trash");
}

}  // namespace

std::string finder_delete_script(std::string_view path) {
    return fmt::format("tell application \"Finder\" to delete (POSIX file \"{}\" as alias)", applescript_escape(path));
}

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path, Os os) {
    return os == Os::macos ? finder_trash(path) : freedesktop_trash(path);
}

}  // namespace platform
