#include "media_organize/walk.hpp"

#include "media_organize/path_text.hpp"
#include "platform/file_calls.hpp"
#include "shared/fd.hpp"
#include "shared/unicode_lower.hpp"
#include "shared/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

// A walk of a large library costs a system call per file for its metadata (the duplicate
// pass's cache keys need size, times and inode), and on a virtual machine each call is dear.
// Reading a folder's entries and reading its files' metadata are independent once the names
// are known, so a folder's names go to a helper thread that reads their metadata, relative to
// the folder's own descriptor, while the walk lists the next folders. The order of the files
// and where the walk stops are decided by the names alone (a file whose metadata cannot be
// read is still found), so they are the same whichever thread reads what.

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

/// Files of one folder whose metadata is still to be read, and what reading it gave.
struct StatBatch {
    shared::UniqueFd dir;            ///< a descriptor of the folder of its own
    std::vector<std::size_t> files;  ///< positions in the walk's result
    std::string names;               ///< their entry names, each ended by a NUL byte
    std::vector<std::optional<FileFacts>> facts;

    void run() { read_in(dir.get()); }

    /// Reads the metadata relative to `dir_fd`, then lets the batch's own descriptor go.
    void read_in(int dir_fd) {
        facts.resize(files.size());
        const char* name = names.data();
        for (auto& slot : facts) {
            // The metadata follows a link, as opening the file later would; the entry itself
            // is a regular file, so this is its own.
            struct stat info {};
            if (::fstatat(dir_fd, name, &info, 0) == 0) slot = facts_of(info);
            name += std::strlen(name) + 1;
        }
        dir.reset();  // a long walk holds only the descriptors of batches still waiting
    }
};

/// Reads batches' metadata on helper threads, started only once a walk proves large enough
/// to pay for them. Waiting batches each hold a descriptor: past a bound, the walk reads a
/// batch itself rather than queue it.
class StatHelpers {
public:
    StatHelpers() = default;
    StatHelpers(const StatHelpers&) = delete;
    StatHelpers& operator=(const StatHelpers&) = delete;
    ~StatHelpers() { stop(); }

    /// Reads `batch` now or hands it to a helper (unless it was read already); either way it
    /// is kept until `finish`.
    void add(StatBatch batch, bool large_walk) {
        std::unique_lock lock(mutex_);
        StatBatch& kept = batches_.emplace_back(std::move(batch));
        if (!kept.dir) return;
        if (large_walk && threads_.empty() && !no_threads_) {
            try {
                for (unsigned t = 0; t < helper_count(); ++t) threads_.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                no_threads_ = true;  // the system has none to give: the walk reads it all itself
            }
        }
        if (threads_.empty() || waiting_.size() >= max_waiting) {
            lock.unlock();
            kept.run();
            return;
        }
        waiting_.push_back(&kept);
        lock.unlock();
        wake_.notify_one();
    }

    /// Whether batches may go to helpers (else they are read where they are made).
    [[nodiscard]] bool started() const noexcept { return !threads_.empty(); }

    /// Reads what still waits (on this thread too) and hands back every batch.
    std::deque<StatBatch> finish() {
        for (StatBatch* next = take(); next != nullptr; next = take()) next->run();
        stop();
        return std::move(batches_);
    }

private:
    static constexpr std::size_t max_waiting = 64;

    static unsigned helper_count() {
        const unsigned cores = std::thread::hardware_concurrency();
        return cores <= 1 ? 0 : std::min(cores - 1, 2u);
    }

    StatBatch* take() {
        const std::lock_guard lock(mutex_);
        if (waiting_.empty()) return nullptr;
        StatBatch* next = waiting_.front();
        waiting_.pop_front();
        return next;
    }

    void help() {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) return;  // stopping, nothing left
            StatBatch* next = waiting_.front();
            waiting_.pop_front();
            lock.unlock();
            next->run();
        }
    }

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<StatBatch> batches_;  // a deque: queued pointers stay valid as it grows
    std::deque<StatBatch*> waiting_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    bool no_threads_ = helper_count() == 0;
};

class Walker {
public:
    Walker(std::size_t limit, std::vector<Found>& found) : limit_(limit), found_(found) {}

    /// `dir_fd` is owned by the call; `path` is the folder's path as the caller joined it,
    /// given back as it came.
    void recurse(int dir_fd, std::string& path, int depth) {
        if (depth > max_walk_depth || found_.size() >= limit_) {
            ::close(dir_fd);
            return;
        }
        DirHandle dir(::fdopendir(dir_fd));
        if (!dir) {
            ::close(dir_fd);
            return;
        }
        StatBatch batch;
        while (found_.size() < limit_) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) break;            // the end, or an entry that cannot be read
            if (entry->d_name[0] == '.') continue;  // hidden, and "." and ".."
            visit(dir.get(), path, entry->d_name, entry->d_type, depth, batch);
        }
        if (batch.files.empty()) return;
        // A small walk reads with the folder's own descriptor, here; a large one gives the
        // batch a descriptor of its own to take to a helper.
        if (!helpers_.started() && found_.size() < large_walk) batch.read_in(::dirfd(dir.get()));
        if (batch.facts.empty()) batch.dir = shared::UniqueFd(::fcntl(::dirfd(dir.get()), F_DUPFD_CLOEXEC, 0));
        if (batch.facts.empty() && !batch.dir) batch.read_in(::dirfd(dir.get()));  // out of descriptors: read here, now
        helpers_.add(std::move(batch), found_.size() >= large_walk);
    }

    void finish() {
        for (auto& batch : helpers_.finish()) {
            for (std::size_t i = 0; i < batch.files.size(); ++i) {
                if (batch.facts[i]) found_[batch.files[i]].facts = batch.facts[i];
            }
        }
    }

private:
    /// Walks with fewer files than this read their metadata on one thread.
    static constexpr std::size_t large_walk = 512;

    void visit(DIR* dir, std::string& folder, const char* raw_name, unsigned char type, int depth, StatBatch& batch) {
        const int dir_fd = ::dirfd(dir);
        struct stat info {};
        bool have_info = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(dir_fd, raw_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
            have_info = true;
        }
        const std::string_view name(raw_name);
        if (type == DT_DIR) {
            if (depth + 1 > max_walk_depth) return;
            const int child = ::openat(dir_fd, raw_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return;
            const std::size_t length = folder.size();
            append_component(folder, name);
            recurse(child, folder, depth + 1);
            folder.resize(length);
            return;
        }
        if (type != DT_REG) return;  // links, devices, sockets
        // The extension of the name's text is the text of its bytes' extension: a dot is never
        // part of a byte sequence the text replaces.
        const auto extension = extension_of(name);
        if (!extension) return;
        std::string lower = shared::unicode_lower(shared::utf8_lossy(*extension));
        const auto kind = media_kind(lower);
        if (!kind) return;

        Found file;
        file.real_path.reserve(folder.size() + 1 + name.size());
        file.real_path = folder;
        append_component(file.real_path, name);
        file.path = shared::utf8_lossy(file.real_path);
        file.extension = std::move(lower);
        file.kind = *kind;
        if (have_info) {
            file.facts = facts_of(info);
        } else {
            batch.files.push_back(found_.size());
            batch.names.append(name);
            batch.names.push_back('\0');
        }
        found_.push_back(std::move(file));
    }

    /// Joins as `std::filesystem::path`'s `/` does: no second separator after one.
    static void append_component(std::string& path, std::string_view name) {
        if (!path.empty() && !path.ends_with('/')) path.push_back('/');
        path.append(name);
    }

    std::size_t limit_;
    std::vector<Found>& found_;
    StatHelpers helpers_;
};

/// Scans have a limit of 50,000 files; a larger limit reserves no more than this up front.
constexpr std::size_t reserved_at_most = 65'536;

}  // namespace

std::vector<Found> walk_media(const std::filesystem::path& root, std::size_t limit) {
    std::vector<Found> found;
    // Room for a walk to its limit, taken from the system only as it fills: growing the list
    // would copy it several times into fresh pages, each page a fault.
    found.reserve(std::min<std::size_t>(limit, reserved_at_most));
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return found;  // not a folder, or not listable: nothing found
    Walker walker(limit, found);
    std::string path = root.native();
    walker.recurse(root_fd, path, 0);
    walker.finish();
    return found;
}

}  // namespace media_organize
