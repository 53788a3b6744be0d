// status, keys and pull: readers that take no lock. They answer from the index when it
// describes the store file exactly, reading only the rows asked for, and otherwise scan the
// file (and leave an index for the next read).
#include "brain_store/brain_store.hpp"
#include "brain_store/json_text.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/memories.hpp"
#include "brain_store/location.hpp"
#include "brain_store/fast_path/scanner.hpp"
#include "brain_store/fast_path/store_index.hpp"
#include "brain_store/syncable.hpp"
#include "brain_store/write_lock.hpp"
#include "shared/diagnostics.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace brain_store {
namespace {

void index_after_scan(const std::filesystem::path& dir, const FileIdentity& identity, int fd, const LoadedStores& loaded,
                      PendingIndex& pending) {
    struct stat named {};
    const auto after = identity_of_fd(fd);
    if (!after || *after != identity || ::stat((dir / store_file_name).c_str(), &named) != 0 || identity_of(named) != identity) {
        return;
    }
    if (const auto described = loaded.describe()) pending.commit(identity, *described, shared::AtomicFile::Durability::cache_only);
}

/// How long a read that finds no index it can trust waits for a writer at work, whose index
/// makes a scan unneeded (a push holds the lock until the file it saved is indexed).
constexpr std::chrono::milliseconds writer_wait{250};

/// The store file of the brain directory, opened once for the whole operation.
struct Source {
    std::filesystem::path dir = data_dir();
    OpenedFile file = open_regular_file(dir / store_file_name);

    /// The index, when it can be trusted for this very file. Without one, and with a writer
    /// at work, the writer is waited for (a little), and the file it leaves is opened instead.
    [[nodiscard]] std::optional<StoreIndex> index() {
        if (auto found = trusted_index()) return found;
        if (!writer_at_work(dir)) return std::nullopt;
        const auto give_up = std::chrono::steady_clock::now() + writer_wait;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (writer_at_work(dir) && std::chrono::steady_clock::now() < give_up);
        file = open_regular_file(dir / store_file_name);
        return trusted_index();
    }

    [[nodiscard]] std::optional<StoreIndex> trusted_index() const {
        if (file.presence != OpenedFile::Presence::present) return std::nullopt;
        return StoreIndex::open(dir, file.identity);
    }

    /// Left by a scan: the file's index, for the caller to write once its reply has gone out.
    IndexJob index_job;

    /// Scans the file. Its index is written by the job it leaves in `index_job` (the reader
    /// does not wait for it), and only when the scan is known to describe the file as it stays: the file
    /// did not change while being read, nor in the same tick of the volume's clock before
    /// (which the index's reference time rules out), and its name still leads to it (so a newer
    /// index written by a push is not replaced by one for the file it replaced).
    [[nodiscard]] std::shared_ptr<const LoadedStores> scan() {
        std::optional<PendingIndex> pending;
        if (file.presence == OpenedFile::Presence::present && file.identity.size > 0) pending = PendingIndex::create(dir);
        auto loaded = std::make_shared<const LoadedStores>(LoadedStores::read(file));
        if (!pending || loaded->file_state() != FileState::valid || !loaded->intact()) return loaded;
        shared::UniqueFd fd(::fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!fd) return loaded;
        index_job = IndexJob([dir = dir, identity = file.identity, fd = std::move(fd), loaded, pending = std::move(*pending)]() mutable {
            index_after_scan(dir, identity, fd.get(), *loaded, pending);
        });
        return loaded;
    }
};

/// Reads a row's value from the store file into `scratch`; nothing unless the member starts
/// with the row's key as the index spells it, followed by the colon and one whole JSON value,
/// and is followed by what follows a member (a comma or the store's closing brace): anything
/// else means the index is wrong. The value is checked because the file's identity does not
/// always tell a change: another program writing through a shared mapping can change the
/// bytes and leave size, inode and times as they were, and a span that no longer holds its
/// row must never reach the browser. The view is into `scratch`, reused from row to row.
std::optional<std::string_view> read_value(int fd, const IndexedRow& row, std::string& scratch) {
    scratch.resize(static_cast<std::size_t>(row.length) + 1);
    std::size_t done = 0;
    while (done < scratch.size()) {
        const ssize_t n = ::pread(fd, scratch.data() + done, scratch.size() - done, static_cast<off_t>(row.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    const std::string_view member(scratch.data(), scratch.size() - 1);
    if (scratch.back() != ',' && scratch.back() != '}') return std::nullopt;
    const auto value = value_offset(member, row);
    if (!value || !is_row_value(member.substr(*value))) return std::nullopt;
    return member.substr(*value);
}

std::string too_large(std::size_t size) {
    return fmt::format("reply too large: over {} bytes, past the browser's 1,048,576-byte limit for one message; ask for fewer keys", size);
}

/// Appends a row value to a pull reply, unless the reply would pass the browser's limit.
std::expected<void, std::string> append_row(std::string& out, bool& first, std::string_view value) {
    // The browser would refuse the whole reply: stop before holding more than it takes.
    if (const std::size_t size = out.size() + 1 + value.size(); size > browser_message_limit) {
        return std::unexpected(too_large(size));
    }
    if (!first) out += ',';
    first = false;
    out += value;
    return {};
}

std::string keys_reply(std::string body, std::string_view store) {
    body += R"(],"store":)";
    body += json_string(store);
    body += '}';
    return body;
}

/// The key as the reply spells it: as the file does.
void append_key(std::string& out, const IndexedRow& row) {
    if (row.escaped) {
        out += spelled_key(row);
    } else {
        out += '"';
        out += row.key;
        out += '"';
    }
}

/// Keys from the index; nothing when its section for the store cannot be used. The rows are
/// read straight from the mapped section into the reply, in one pass.
std::optional<std::string> indexed_keys(const StoreIndex& index, std::string_view name) {
    std::string out = R"({"keys":[)";
    const IndexedStore* store = index.find(name);
    if (store != nullptr && store->is_object) {
        // A row takes more bytes in the section than its key in the reply (escapes aside), so
        // this is room enough; pages of it left unwritten cost nothing.
        out.reserve(static_cast<std::size_t>(store->section_length) + 64 + name.size() * 6);
        bool first = true;
        const bool listed = index.visit_rows(*store, [&](const IndexedRow& row) {
            if (!first) out += ',';
            first = false;
            append_key(out, row);
            return true;
        });
        if (!listed) return std::nullopt;
    }
    return keys_reply(std::move(out), name);
}

/// Rows from the index and the store file's bytes at their spans; nothing when a span does not
/// hold its row (the caller then scans the file). The keys asked for are looked up in one pass
/// over the section, in key order, so no table of every row is built.
std::optional<std::expected<JsonText, std::string>> indexed_pull(const StoreIndex& index, int fd, std::string_view name,
                                                                 std::span<const std::string_view> wanted) {
    std::string out = R"({"rows":[)";
    const IndexedStore* store = index.find(name);
    if (store != nullptr && store->is_object) {
        // Positions of the keys asked for, in key order; each gets its row once the pass finds it.
        std::vector<std::size_t> order(wanted.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::ranges::stable_sort(order, {}, [&](std::size_t i) { return wanted[i]; });
        std::vector<std::optional<IndexedRow>> found(wanted.size());
        std::size_t next = 0;
        const bool read = index.visit_rows(*store, [&](const IndexedRow& row) {
            while (next < order.size() && wanted[order[next]] < row.key) ++next;
            for (; next < order.size() && wanted[order[next]] == row.key; ++next) found[order[next]] = row;
            return next < order.size();
        });
        if (!read) return std::nullopt;
        std::string scratch;
        bool first = true;
        for (const auto& row : found) {
            if (!row) continue;
            // A row known to be too large is refused before it is read.
            if (const std::size_t size = out.size() + 1 + (row->length - (row->key.size() + 3));
                !row->escaped && size > browser_message_limit) {
                return std::unexpected(too_large(size));
            }
            const auto value = read_value(fd, *row, scratch);
            if (!value) return std::nullopt;
            if (auto added = append_row(out, first, *value); !added) return std::unexpected(added.error());
        }
    }
    return keys_reply(std::move(out), name);
}

}  // namespace

void IndexJob::run() noexcept {
    auto work = std::move(work_);
    if (!work) return;
    try {
        work();
    } catch (const std::exception& ex) {
        shared::diagnostic("writing the brain store's index failed: {}", ex.what());
    }
}

std::expected<void, std::string> check_syncable(std::string_view store) {
    if (!key_field(store)) return std::unexpected(fmt::format("store not syncable: {}", store));
    return {};
}

WithIndexJob<JsonText> status() {
    Source source;
    std::array<std::size_t, syncable_stores.size()> counts{};
    if (const auto index = source.index()) {
        for (std::size_t i = 0; i < syncable_stores.size(); ++i) {
            const IndexedStore* store = index->find(syncable_stores[i].name);
            counts[i] = store != nullptr && store->is_object ? static_cast<std::size_t>(store->row_count) : 0;
        }
    } else {
        const auto loaded = source.scan();
        for (std::size_t i = 0; i < syncable_stores.size(); ++i) counts[i] = loaded->row_count(syncable_stores[i].name);
    }
    return {fmt::format(R"({{"counts":{},"schema":1}})", counts_text(counts)), std::move(source.index_job)};
}

WithIndexJob<JsonText> keys(std::string_view name) {
    if (auto syncable = check_syncable(name); !syncable) return {std::unexpected(syncable.error())};
    Source source;
    if (const auto index = source.index()) {
        if (auto reply = indexed_keys(*index, name)) return {std::move(*reply)};
    }
    const auto loaded = source.scan();
    const Store* store = loaded->find(name);
    std::string out = R"({"keys":[)";
    if (store != nullptr && store->is_object) {
        std::size_t bytes = 0;
        for (const Row& row : store->rows) bytes += row.value_offset;
        out.reserve(bytes + 64);
        bool first = true;
        for (const Row& row : store->rows) {
            if (!first) out += ',';
            first = false;
            out += row.member.substr(0, row.value_offset - 1);  // the key as the file spells it
        }
    }
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    return {keys_reply(std::move(out), name), std::move(source.index_job)};
}

WithIndexJob<JsonText> pull(std::string_view name, std::span<const std::string_view> wanted) {
    if (auto syncable = check_syncable(name); !syncable) return {std::unexpected(syncable.error())};
    Source source;
    if (const auto index = source.index()) {
        if (auto reply = indexed_pull(*index, source.file.fd.get(), name, wanted)) return {std::move(*reply)};
    }
    const auto loaded = source.scan();
    const Store* store = loaded->find(name);
    std::string out = R"({"rows":[)";
    if (store != nullptr && store->is_object) {
        bool first = true;
        for (const std::string_view key : wanted) {
            const Row* row = find_row(*store, key);
            if (row == nullptr) continue;
            if (auto added = append_row(out, first, row->value()); !added) {
                return {std::unexpected(added.error()), std::move(source.index_job)};
            }
        }
    }
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    return {keys_reply(std::move(out), name), std::move(source.index_job)};
}

WithIndexJob<void> read_memories(MemoryParts parts, const MemoryUse& use, std::optional<std::string_view> only) {
    Source source;
    if (const auto index = source.index()) {
        if (auto done = use_indexed_memories(*index, source.file, parts, only, use)) return {std::move(*done)};
    }
    const auto loaded = source.scan();
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    use(memories_of(*loaded, parts, only));
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    return {{}, std::move(source.index_job)};
}

WithIndexJob<void> read_chosen_memories(MemoryParts parts, const MemoryChoice& choose, const MemoryUse& use) {
    Source source;
    if (const auto index = source.index()) {
        if (auto done = use_indexed_chosen_memories(*index, source.file, parts, choose, use)) return {std::move(*done)};
    }
    const auto loaded = source.scan();
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    use(chosen_memories_of(*loaded, parts, choose));
    if (!loaded->intact()) return {std::unexpected(std::string(changed_while_read))};
    return {{}, std::move(source.index_job)};
}

}  // namespace brain_store
