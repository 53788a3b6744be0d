#include "media_organize/walk.hpp"

#include "media_organize/path_text.hpp"
#include "platform/file_calls.hpp"
#include "shared/unicode_lower.hpp"
#include "shared/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace media_organize {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

FileFacts facts_of(const struct stat& info) {
    FileFacts facts;
    facts.size = static_cast<std::uint64_t>(info.st_size);
    if (const auto modified = platform::modification_time(info); modified.seconds >= 0) facts.mtime_seconds = modified.seconds;
    facts.key = file_key_of(info);
    return facts;
}

class Walker {
public:
    Walker(std::size_t limit, std::vector<Found>& found) : limit_(limit), found_(found) {}

    /// `dir_fd` is owned by the call; `path` is the folder's path as the caller joined it.
    void recurse(int dir_fd, const std::filesystem::path& path, int depth) {
        if (depth > max_walk_depth || found_.size() >= limit_) {
            ::close(dir_fd);
            return;
        }
        DirHandle dir(::fdopendir(dir_fd));
        if (!dir) {
            ::close(dir_fd);
            return;
        }
        while (found_.size() < limit_) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) break;  // the end, or an entry that cannot be read
            const std::string_view raw_name(entry->d_name);
            if (raw_name.starts_with('.')) continue;  // hidden, and "." and ".."
            visit(dir.get(), path, raw_name, entry->d_type, depth);
        }
    }

private:
    void visit(DIR* dir, const std::filesystem::path& folder, std::string_view raw_name, unsigned char type, int depth) {
        const int dir_fd = ::dirfd(dir);
        struct stat info {};
        bool have_info = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(dir_fd, std::string(raw_name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
            have_info = true;
        }
        if (type == DT_DIR) {
            if (depth + 1 > max_walk_depth) return;
            const int child = ::openat(dir_fd, std::string(raw_name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) recurse(child, folder / raw_name, depth + 1);
            return;
        }
        if (type != DT_REG) return;  // links, devices, sockets
        const std::string name = shared::utf8_lossy(raw_name);
        const auto extension = extension_of(name);
        if (!extension) return;
        std::string lower = shared::unicode_lower(*extension);
        const auto kind = media_kind(lower);
        if (!kind) return;

        Found file;
        file.real_path = folder / raw_name;
        file.path = shared::utf8_lossy(file.real_path.native());
        file.extension = std::move(lower);
        file.kind = *kind;
        // The metadata follows a link, as opening the file later would; the entry itself is a
        // regular file, so this is its own.
        if (have_info || ::fstatat(dir_fd, std::string(raw_name).c_str(), &info, 0) == 0) file.facts = facts_of(info);
        found_.push_back(std::move(file));
    }

    std::size_t limit_;
    std::vector<Found>& found_;
};

}  // namespace

std::vector<Found> walk_media(const std::filesystem::path& root, std::size_t limit) {
    std::vector<Found> found;
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return found;  // not a folder, or not listable: nothing found
    Walker(limit, found).recurse(root_fd, root, 0);
    return found;
}

}  // namespace media_organize
