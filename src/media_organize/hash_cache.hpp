#pragma once

#include "media_organize/file_key.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace media_organize {

/// What the duplicate pass learnt about one state of a file's content.
struct Learned {
    std::optional<std::uint64_t> edges;    ///< fingerprint of its first and last blocks
    std::optional<std::uint64_t> content;  ///< `FastHash` of the whole content
    /// Files that share a non-zero value here were compared byte for byte and found identical
    /// (each in the state its key names). Drawn at random, so values of separate passes never meet.
    std::uint64_t twins = 0;

    friend bool operator==(const Learned&, const Learned&) = default;
};

/// What rescans remember of the files they read, so that a file whose key (device, inode,
/// size, modification and change time) is unchanged is not read again. Kept in one file of
/// the user's own (0600), replaced whole by rename; a file that is damaged, foreign or
/// unreadable is ignored (and replaced at the next save), never trusted.
///
/// Not thread-safe: one pass on one thread asks and tells it.
class HashCache {
public:
    /// An empty cache with no file: it remembers for the life of the object only.
    HashCache();

    /// The cache kept in `file`. A missing file gives an empty cache; a damaged one, one that
    /// is not this user's own regular file or cannot be read gives an empty cache too, with
    /// the reason in `ignored_because`.
    [[nodiscard]] static HashCache load(std::filesystem::path file);

    /// Most entries kept; past it, entries no lookup of this run has seen go first.
    static constexpr std::size_t max_entries = 250'000;

    /// What is known about the file at `path` whose key the walk saw, when an entry has
    /// exactly that key (an entry for the same file with another key is dropped). Either way
    /// the file counts as seen, at `path`.
    [[nodiscard]] const Learned* look_up(const FileKey& key, const std::string& path);

    /// Remembers what was learnt about the file with `key` at `path`. A file whose last change
    /// is too recent (see `trust_changes_before`) is not remembered: a change that followed
    /// within the file system's clock step would leave the key as it is.
    void remember(const FileKey& key, const std::string& path, const Learned& learned);

    /// Drops what is known about the file with `key`'s device and inode (it could not be
    /// read, or changed while it was).
    void forget(const FileKey& key);

    /// Drops the entries under `root` that no lookup has seen: files gone from a folder
    /// scanned again stop taking room.
    void forget_unseen_under(const std::filesystem::path& root);

    /// After the file that had key `before` was renamed and now has key `after` at `path`,
    /// its entry follows it, when the rename is all that happened (same file, size and
    /// modification time). Returns whether an entry moved.
    bool follow_rename(const FileKey& before, const FileKey& after, const std::string& path);

    /// Writes the file when anything changed: a temporary sibling of this process, renamed
    /// over it (not flushed: a lost cache costs a rescan). The error is the system's description.
    [[nodiscard]] std::expected<void, std::string> save();

    /// Changes at or after this time (nanoseconds since 1970) are too recent to remember;
    /// by default two seconds before the cache was opened, a step no file system's clock exceeds.
    void trust_changes_before(std::int64_t ns) noexcept { trust_before_ns_ = ns; }

    [[nodiscard]] const std::optional<std::string>& ignored_because() const noexcept { return ignored_; }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    struct Entry {
        FileKey key;
        std::string path;
        Learned learned;
        bool seen = false;
    };
    struct IdentityHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const noexcept {
            return std::hash<std::uint64_t>()(id.first * 0x9e3779b97f4a7c15ULL ^ id.second);
        }
    };
    using Identity = std::pair<std::uint64_t, std::uint64_t>;  ///< device, inode

    [[nodiscard]] std::string serialize() const;
    [[nodiscard]] std::optional<std::string> parse(std::string_view bytes);
    void trim();

    std::filesystem::path file_;
    std::unordered_map<Identity, Entry, IdentityHash> entries_;
    std::int64_t trust_before_ns_ = 0;
    bool changed_ = false;
    std::optional<std::string> ignored_;
};

/// Where scans keep their cache: "media-hash-cache" in the helper data folder.
[[nodiscard]] std::filesystem::path hash_cache_file();

}  // namespace media_organize
