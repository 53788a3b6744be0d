#include "media_organize/hash_cache.hpp"

#include "media_organize/fast_hash.hpp"
#include "platform/data_folders.hpp"
#include "shared/atomic_file.hpp"
#include "shared/fd.hpp"
#include "shared/files.hpp"
#include "shared/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

namespace media_organize {
namespace {

// Layout: the magic (which carries the version), the entry count, the entries, then the
// `FastHash` of everything before it. Numbers are little-endian. An entry: device, inode,
// size, modification and change time (ns), a flags byte (1: edges known, 2: content known),
// edges, content, twins, the path's length (32 bits) and its bytes.
constexpr std::string_view magic = "ORVDUPC1";
constexpr std::uint64_t checksum_seed = 0x6d656469612d6463ULL;
constexpr std::size_t entry_fixed_size = 8 * 5 + 1 + 8 * 3 + 4;
constexpr std::size_t max_path_size = 4096;
constexpr std::size_t max_file_size = HashCache::max_entries * (entry_fixed_size + 256) + 64;
constexpr std::int64_t clock_step_ns = 2'000'000'000;  // FAT keeps times to two seconds

void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

/// Reads numbers from a byte string, failing (and staying failed) past its end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t u64() { return number(8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(number(1)); }
    std::string_view take(std::size_t n) {
        if (!ok_ || bytes_.size() - at_ < n) {
            ok_ = false;
            return {};
        }
        const auto piece = bytes_.substr(at_, n);
        at_ += n;
        return piece;
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] bool at_end() const noexcept { return at_ == bytes_.size(); }

private:
    std::uint64_t number(std::size_t width) {
        const auto piece = take(width);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < piece.size(); ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(piece[i])) << (8 * i);
        return v;
    }
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

std::uint64_t checksum_of(std::string_view bytes) {
    return FastHash::of({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, checksum_seed);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

HashCache::HashCache() : trust_before_ns_(now_ns() - clock_step_ns) {}

HashCache HashCache::load(std::filesystem::path file) {
    HashCache cache;
    cache.file_ = std::move(file);
    // Never through a link, never a file someone else could have written, never a pipe
    // that would hold the reader.
    const shared::UniqueFd fd(::open(cache.file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) cache.ignored_ = shared::errno_description(errno);
        return cache;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        cache.ignored_ = shared::errno_description(errno);
    } else if (!S_ISREG(info.st_mode)) {
        cache.ignored_ = "not a regular file";
    } else if (auto own = shared::check_own_file(fd.get()); !own) {
        cache.ignored_ = own.error();
    } else if (static_cast<std::uint64_t>(info.st_size) > max_file_size) {
        cache.ignored_ = "too large";
    } else if (auto bytes = shared::read_open_file(fd.get()); !bytes) {
        cache.ignored_ = bytes.error();
    } else {
        cache.ignored_ = cache.parse(*bytes);
    }
    if (cache.ignored_) cache.entries_.clear();
    return cache;
}

std::optional<std::string> HashCache::parse(std::string_view bytes) {
    if (bytes.size() < magic.size() + 16 || !bytes.starts_with(magic)) return "not a cache file of this version";
    const auto body = bytes.substr(0, bytes.size() - 8);
    Reader trailer(bytes.substr(bytes.size() - 8));
    if (trailer.u64() != checksum_of(body)) return "damaged (checksum)";
    Reader in(body.substr(magic.size()));
    const std::uint64_t count = in.u64();
    if (count > max_entries) return "too many entries";
    entries_.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        Entry entry;
        entry.key.device = in.u64();
        entry.key.inode = in.u64();
        entry.key.size = in.u64();
        entry.key.mtime_ns = static_cast<std::int64_t>(in.u64());
        entry.key.ctime_ns = static_cast<std::int64_t>(in.u64());
        const std::uint8_t flags = in.u8();
        const std::uint64_t edges = in.u64(), content = in.u64();
        entry.learned.twins = in.u64();
        if ((flags & 1) != 0) entry.learned.edges = edges;
        if ((flags & 2) != 0) entry.learned.content = content;
        const std::uint32_t path_size = in.u32();
        if (path_size > max_path_size || (flags & ~3) != 0) return "damaged (entry)";
        entry.path = std::string(in.take(path_size));
        entries_.insert_or_assign(Identity{entry.key.device, entry.key.inode}, std::move(entry));
    }
    if (!in.ok() || !in.at_end()) return "damaged (length)";
    return std::nullopt;
}

std::string HashCache::serialize() const {
    std::string out;
    out.reserve(magic.size() + 16 + entries_.size() * (entry_fixed_size + 80));
    out.append(magic);
    put64(out, entries_.size());
    for (const auto& [id, entry] : entries_) {
        put64(out, entry.key.device);
        put64(out, entry.key.inode);
        put64(out, entry.key.size);
        put64(out, static_cast<std::uint64_t>(entry.key.mtime_ns));
        put64(out, static_cast<std::uint64_t>(entry.key.ctime_ns));
        out.push_back(static_cast<char>((entry.learned.edges ? 1 : 0) | (entry.learned.content ? 2 : 0)));
        put64(out, entry.learned.edges.value_or(0));
        put64(out, entry.learned.content.value_or(0));
        put64(out, entry.learned.twins);
        put32(out, static_cast<std::uint32_t>(entry.path.size()));
        out.append(entry.path);
    }
    put64(out, checksum_of(out));
    return out;
}

const Learned* HashCache::look_up(const FileKey& key, const std::string& path) {
    const auto it = entries_.find(Identity{key.device, key.inode});
    if (it == entries_.end()) return nullptr;
    Entry& entry = it->second;
    if (entry.key != key) {
        entries_.erase(it);  // the file changed: what was learnt is stale
        changed_ = true;
        return nullptr;
    }
    // A file with two names (hard links) keeps the first one met, rather than trading them at each run.
    if (!entry.seen && entry.path != path) {
        entry.path = path;
        changed_ = true;
    }
    entry.seen = true;
    return &entry.learned;
}

void HashCache::remember(const FileKey& key, const std::string& path, const Learned& learned) {
    const Identity id{key.device, key.inode};
    if (key.ctime_ns >= trust_before_ns_ || path.size() > max_path_size) {
        changed_ |= entries_.erase(id) > 0;
        return;
    }
    Entry& entry = entries_[id];
    if (entry.key == key && entry.path == path && entry.learned == learned && entry.seen) return;
    entry = Entry{key, path, learned, true};
    changed_ = true;
}

void HashCache::forget(const FileKey& key) { changed_ |= entries_.erase(Identity{key.device, key.inode}) > 0; }

void HashCache::forget_unseen_under(const std::filesystem::path& root) {
    std::string prefix = root.native();
    while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
    if (!prefix.ends_with('/')) prefix += '/';
    changed_ |= std::erase_if(entries_, [&](const auto& item) { return !item.second.seen && item.second.path.starts_with(prefix); }) > 0;
}

bool HashCache::follow_rename(const FileKey& before, const FileKey& after, const std::string& path) {
    const auto it = entries_.find(Identity{before.device, before.inode});
    if (it == entries_.end() || it->second.key != before) return false;
    // The content was learnt before the rename, and the rename is all that changed the key:
    // the same file, its size and modification time as they were. The new change time is
    // recent, which is why the check for recent changes does not apply here.
    if (after.device != before.device || after.inode != before.inode || after.size != before.size || after.mtime_ns != before.mtime_ns ||
        path.size() > max_path_size) {
        entries_.erase(it);
        changed_ = true;
        return false;
    }
    it->second.key = after;
    it->second.path = path;
    changed_ = true;
    return true;
}

void HashCache::trim() {
    if (entries_.size() <= max_entries) return;
    for (auto it = entries_.begin(); it != entries_.end() && entries_.size() > max_entries;) {
        it = it->second.seen ? std::next(it) : entries_.erase(it);
    }
    for (auto it = entries_.begin(); it != entries_.end() && entries_.size() > max_entries;) it = entries_.erase(it);
}

std::expected<void, std::string> HashCache::save() {
    if (file_.empty() || !changed_) return {};
    trim();
    const auto dir = file_.parent_path();
    std::error_code ec;
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
        if (auto made = shared::make_dirs(dir.parent_path()); !made) return made;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(shared::errno_description(errno));
    }
    // A temporary name of this process: two scans saving at once each rename a whole file.
    auto temp = file_;
    temp += "." + std::to_string(::getpid()) + ".tmp";
    auto out = shared::AtomicFile::create(file_, temp, 0600);
    if (!out) return std::unexpected(out.error());
    if (auto written = out->write(serialize()); !written) return written;
    if (auto committed = out->commit(shared::AtomicFile::Durability::cache_only); !committed) return committed;
    changed_ = false;
    return {};
}

std::filesystem::path hash_cache_file() { return platform::helper_data_dir() / "media-hash-cache"; }

}  // namespace media_organize
