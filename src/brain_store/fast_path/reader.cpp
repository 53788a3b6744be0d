// The reader: the store file opened once, the index trusted only when it describes that very
// file, the stores loaded from the index or by a scan, and the index written after a scan or a
// save.
#include "brain_store/fast_path/reader.hpp"

#include "brain_store/fast_path/file_bytes.hpp"
#include "brain_store/fast_path/indexed_reads.hpp"
#include "brain_store/fast_path/scanner.hpp"
#include "brain_store/fast_path/store_index.hpp"
#include "brain_store/memories.hpp"
#include "brain_store/write_lock.hpp"
#include "shared/json/json.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace brain_store {
namespace {

/// The mapped store file as loaded stores keep it.
class MappedBytes final : public StoreBytes {
public:
    explicit MappedBytes(FileBytes bytes) noexcept : bytes_(std::move(bytes)) {}
    [[nodiscard]] std::string_view view() const noexcept override { return bytes_.view(); }
    [[nodiscard]] bool intact() const noexcept override { return !bytes_.damaged(); }

private:
    FileBytes bytes_;
};

/// A value the scan flagged as not yet in written form, parsed strictly and written compactly
/// with sorted members; nothing when it does not parse (a member named twice, for instance).
std::optional<std::string> rewritten(std::string_view value) {
    auto parsed = shared::parse_json(value);
    if (!parsed) return std::nullopt;
    auto text = shared::dump_compact(*parsed);
    if (!text) return std::nullopt;
    return std::move(*text);
}

LoadedStores scan_bytes(FileBytes mapped) {
    auto bytes = std::make_unique<const MappedBytes>(std::move(mapped));
    const std::string_view text = bytes->view();
    std::deque<std::string> kept;
    auto scanned = scan_store_file(text, kept);
    // A file shrunk by another program while we read it is kept aside by the next push, like
    // any file we cannot make sense of.
    if (!bytes->intact()) return LoadedStores::empty_stores(FileState::unrecognised);
    if (!scanned) return LoadedStores::empty_stores(scanned.error() == ScanFailure::blank ? FileState::blank : FileState::unrecognised);

    LoadedStores out = LoadedStores::of(std::move(bytes), std::move(*scanned), std::move(kept));
    for (Store& store : out.stores()) {
        if (!store.is_object && !store.written_form) {
            auto rewrite = rewritten(store.value);
            if (!rewrite) return LoadedStores::empty_stores(FileState::unrecognised);
            store.value = out.keep(std::move(*rewrite));
            store.written_form = true;
        }
        for (Row& row : store.rows) {
            if (row.written_form) continue;
            auto rewrite = rewritten(row.value());
            if (!rewrite) return LoadedStores::empty_stores(FileState::unrecognised);
            row = make_row(out, row.key, *rewrite);
        }
    }
    return out;
}

/// Reads and scans the store file opened as `file` (its descriptor stays open).
LoadedStores scan_file(const OpenedFile& file) {
    // Only a file that is not there is a missing store. A file that exists but cannot be
    // read (permissions, memory, descriptors, I/O) holds rows a push must not write over.
    if (file.presence == OpenedFile::Presence::missing) return LoadedStores::empty_stores(FileState::missing);
    auto bytes = file.presence == OpenedFile::Presence::present ? map_file(file.fd.get(), static_cast<std::size_t>(file.identity.size))
                                                                : std::unexpected(file.error);
    if (!bytes) return LoadedStores::empty_stores(FileState::unreadable, bytes.error());
    return scan_bytes(std::move(*bytes));
}

/// The stores of the mapped store file `mapped` as its index describes them, without a scan;
/// nothing when a row's bytes do not start with its key as the index spells it.
std::optional<LoadedStores> stores_from_index(FileBytes mapped, const StoreIndex& index) {
    auto bytes = std::make_unique<const MappedBytes>(std::move(mapped));
    const std::string_view file = bytes->view();
    if (file.size() != index.header().file.size) return std::nullopt;
    std::vector<Store> stores;
    for (const IndexedStore& indexed : index.header().stores) {
        Store& store = stores.emplace_back(Store{.name = std::string(indexed.name), .is_object = indexed.is_object});
        store.value = file.substr(indexed.value_offset, indexed.value_length);
        // Another program can change the file through a shared mapping and leave its identity
        // as it was; the rows' spans would then cut through other rows, and a push that copies
        // them would lose or garble some. The push copies every byte of these values anyway,
        // so it checks them first, and a change sends it to the scan.
        if (checksum64(store.value) != indexed.value_checksum) return std::nullopt;
        if (!indexed.is_object) continue;
        store.rows.reserve(static_cast<std::size_t>(indexed.row_count));
        bool rows_match = true;
        const bool read = index.visit_rows(indexed, [&](const IndexedRow& row) {
            // Rows lie inside their store's object, so a byte always follows them.
            const std::string_view member = file.substr(row.offset, row.length);
            const char next = file[row.offset + row.length];
            const auto value = value_offset(member, row);
            rows_match = value && (next == ',' || next == '}');
            if (rows_match) store.rows.push_back(Row{row.key, member, static_cast<std::uint32_t>(*value)});
            return rows_match;
        });
        if (!read || !rows_match) return std::nullopt;
    }
    LoadedStores out = LoadedStores::of(std::move(bytes), std::move(stores), {});
    // Keys are views into the index's sections: keep copies that live as long as the rows.
    for (Store& store : out.stores()) {
        for (Row& row : store.rows) row.key = out.keep(std::string(row.key));
    }
    if (!out.intact()) return std::nullopt;
    return out;
}

/// How the index describes a store, before its rows are added (`value_checksum` aside).
IndexSourceStore describe_store(std::string_view name, bool is_object, std::uint64_t value_offset, std::uint64_t value_length) {
    IndexSourceStore out{name, is_object, value_offset, value_length, {}};
    out.timed = is_object && name == timed_store;
    return out;
}

/// Adds a row that lies at `offset` of the described file to its store's description, with its
/// saved time when the store keeps them.
void describe_row(IndexSourceStore& store, const Row& row, std::uint64_t offset) {
    IndexedRow& described = store.rows.emplace_back(IndexedRow{row.key, row.value_offset != row.key.size() + 3, offset, row.member.size()});
    if (!store.timed) return;
    if (!store.kept) store.kept = std::make_unique<std::deque<std::string>>();
    described.saved_at = saved_time(row.value(), *store.kept);
}

/// The stores and rows of loaded stores as spans of the file's bytes, for its index; nothing
/// when some are not (rows that were not in written form and had to be rewritten).
std::optional<std::vector<IndexSourceStore>> describe(const LoadedStores& loaded) {
    const std::string_view file = loaded.file_bytes();
    const auto offset_of = [&](std::string_view part) -> std::optional<std::uint64_t> {
        const std::less<const char*> before;
        if (part.empty() || before(part.data(), file.data()) || before(file.data() + file.size(), part.data() + part.size())) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(part.data() - file.data());
    };
    std::vector<IndexSourceStore> out;
    out.reserve(loaded.stores().size());
    for (const Store& store : loaded.stores()) {
        const auto value = offset_of(store.value);
        if (!value) return std::nullopt;
        IndexSourceStore& described = out.emplace_back(describe_store(store.name, store.is_object, *value, store.value.size()));
        described.value_checksum = checksum64(store.value);
        described.rows.reserve(store.rows.size());
        for (const Row& row : store.rows) {
            const auto at = offset_of(row.member);
            if (!at) return std::nullopt;
            describe_row(described, row, *at);
        }
    }
    return out;
}

void index_after_scan(const std::filesystem::path& dir, const FileIdentity& identity, int fd, const LoadedStores& loaded,
                      PendingIndex& pending) {
    struct stat named {};
    const auto after = identity_of_fd(fd);
    if (!after || *after != identity || ::stat((dir / store_file_name).c_str(), &named) != 0 || identity_of(named) != identity) {
        return;
    }
    if (const auto described = describe(loaded)) pending.commit(identity, *described, shared::AtomicFile::Durability::cache_only);
}

/// How long a read that finds no index it can trust waits for a writer at work, whose index
/// makes a scan unneeded (a push holds the lock until the file it saved is indexed).
constexpr std::chrono::milliseconds writer_wait{250};

/// Whether the open file holds exactly the image's bytes.
bool holds(int fd, const FileImage& image) {
    std::string buffer(1 << 20, '\0');
    off_t at = 0;
    for (const iovec& piece : image.pieces()) {
        const auto* expected = static_cast<const char*>(piece.iov_base);
        std::size_t left = piece.iov_len;
        while (left > 0) {
            const ssize_t n = ::pread(fd, buffer.data(), std::min(left, buffer.size()), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || std::memcmp(buffer.data(), expected, static_cast<std::size_t>(n)) != 0) return false;
            expected += n;
            left -= static_cast<std::size_t>(n);
            at += n;
        }
    }
    char extra = 0;
    return ::pread(fd, &extra, 1, at) == 0;
}

/// Sets each described store's value checksum from the image's bytes at its span. Stores come
/// in file order and do not overlap, so one pass over the pieces serves them all.
void sum_values(const FileImage& image, std::vector<IndexSourceStore>& described) {
    std::uint64_t at = 0;  // file position of the current piece
    auto piece = image.pieces().begin();
    for (IndexSourceStore& store : described) {
        Checksum64 sum;
        const std::uint64_t end = store.value_offset + store.value_length;
        while (piece != image.pieces().end() && at < end) {
            const std::uint64_t piece_end = at + piece->iov_len;
            if (piece_end > store.value_offset) {
                const std::uint64_t from = std::max(at, store.value_offset);
                const std::uint64_t to = std::min(piece_end, end);
                sum.update(std::string_view(static_cast<const char*>(piece->iov_base) + (from - at), static_cast<std::size_t>(to - from)));
            }
            if (piece_end > end) break;  // the next store may begin in this piece
            at = piece_end;
            ++piece;
        }
        store.value_checksum = sum.digest();
    }
}

/// How long a push waits for the volume's clock to pass the new file's change time, so that
/// its index can be trusted at once; on a volume with coarse timestamps it gives up, and the
/// next read scans.
constexpr std::chrono::milliseconds settle_limit{50};

}  // namespace

struct StoreReader::State {
    std::filesystem::path dir;
    OpenedFile file = open_regular_file(dir / store_file_name);
    /// Looked for once: the index, when it can be trusted for this very file.
    std::optional<std::optional<StoreIndex>> index;
    /// Left by a scan: the file's index, for the caller to write once its reply has gone out.
    IndexJob index_job;

    [[nodiscard]] std::optional<StoreIndex> trusted_index() const {
        if (file.presence != OpenedFile::Presence::present) return std::nullopt;
        return StoreIndex::open(dir, file.identity);
    }

    /// The index, when it can be trusted for this very file. Without one, and with a writer
    /// at work, the writer is waited for (a little), and the file it leaves is opened instead.
    [[nodiscard]] const StoreIndex* find_index() {
        if (!index) index = look_for_index();
        return *index ? &**index : nullptr;
    }

    [[nodiscard]] std::optional<StoreIndex> look_for_index() {
        if (auto found = trusted_index()) return found;
        if (!writer_at_work(dir)) return std::nullopt;
        const auto give_up = std::chrono::steady_clock::now() + writer_wait;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (writer_at_work(dir) && std::chrono::steady_clock::now() < give_up);
        file = open_regular_file(dir / store_file_name);
        return trusted_index();
    }
};

StoreReader::StoreReader(std::filesystem::path dir) : state_(std::make_unique<State>(State{.dir = std::move(dir)})) {}
StoreReader::StoreReader(StoreReader&&) noexcept = default;
StoreReader& StoreReader::operator=(StoreReader&&) noexcept = default;
StoreReader::~StoreReader() = default;

std::optional<std::array<std::size_t, syncable_stores.size()>> StoreReader::counts_by_index() {
    const StoreIndex* index = state_->find_index();
    if (index == nullptr) return std::nullopt;
    return indexed_counts(*index);
}

std::optional<JsonText> StoreReader::keys_by_index(std::string_view store) {
    const StoreIndex* index = state_->find_index();
    if (index == nullptr) return std::nullopt;
    return indexed_keys(*index, store);
}

std::optional<std::expected<JsonText, std::string>> StoreReader::pull_by_index(std::string_view store,
                                                                               std::span<const std::string_view> keys) {
    const StoreIndex* index = state_->find_index();
    if (index == nullptr) return std::nullopt;
    return indexed_pull(*index, state_->file.fd.get(), store, keys);
}

std::optional<std::expected<void, std::string>> StoreReader::memories_by_index(MemoryParts parts, std::optional<std::string_view> only,
                                                                               const MemoryUse& use) {
    const StoreIndex* index = state_->find_index();
    if (index == nullptr) return std::nullopt;
    return use_indexed_memories(*index, state_->file, parts, only, use);
}

std::optional<std::expected<void, std::string>> StoreReader::chosen_memories_by_index(MemoryParts parts, const MemoryChoice& choose,
                                                                                      const MemoryUse& use) {
    const StoreIndex* index = state_->find_index();
    if (index == nullptr) return std::nullopt;
    return use_indexed_chosen_memories(*index, state_->file, parts, choose, use);
}

// The index is written by the job the scan leaves (the reader does not wait for it), and only
// when the scan is known to describe the file as it stays: the file did not change while being
// read, nor in the same tick of the volume's clock before (which the index's reference time
// rules out), and its name still leads to it (so a newer index written by a push is not
// replaced by one for the file it replaced).
std::shared_ptr<const LoadedStores> StoreReader::scan() {
    const auto& dir = state_->dir;
    const auto& file = state_->file;
    std::optional<PendingIndex> pending;
    if (file.presence == OpenedFile::Presence::present && file.identity.size > 0) pending = PendingIndex::create(dir);
    auto loaded = std::make_shared<const LoadedStores>(scan_file(file));
    if (!pending || loaded->file_state() != FileState::valid || !loaded->intact()) return loaded;
    shared::UniqueFd fd(::fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return loaded;
    state_->index_job =
        IndexJob([dir = dir, identity = file.identity, fd = std::move(fd), loaded, pending = std::move(*pending)]() mutable {
            index_after_scan(dir, identity, fd.get(), *loaded, pending);
        });
    return loaded;
}

IndexJob StoreReader::take_index_job() noexcept { return std::move(state_->index_job); }

LoadedStores load_for_writer(const std::filesystem::path& dir) {
    const auto file = open_regular_file(dir / store_file_name);
    if (file.presence == OpenedFile::Presence::present && file.identity.size > 0) {
        if (auto index = StoreIndex::open(dir, file.identity)) {
            if (auto bytes = map_file(file.fd.get(), static_cast<std::size_t>(file.identity.size))) {
                if (auto loaded = stores_from_index(std::move(*bytes), *index)) return std::move(*loaded);
            }
        }
    }
    return scan_file(file);
}

LoadedStores load_by_scan(const std::filesystem::path& dir) { return scan_file(open_regular_file(dir / store_file_name)); }

void index_saved_file(const std::filesystem::path& dir, const shared::UniqueFd& saved, const FileImage& image,
                      std::span<const PlacedStore> placed) {
    if (!saved) return;
    const int fd = saved.get();
    auto pending = PendingIndex::create(dir);
    const auto renamed = identity_of_fd(fd);
    if (!pending || !renamed) return;
    if (!pending->wait_past(std::max(renamed->changed, renamed->modified), settle_limit)) return;
    const auto before = identity_of_fd(fd);
    if (!before || before->size != image.size() || !holds(fd, image)) return;
    if (const auto after = identity_of_fd(fd); !after || *after != *before) return;
    std::vector<IndexSourceStore> described;
    described.reserve(placed.size());
    for (const PlacedStore& store : placed) {
        IndexSourceStore& into =
            described.emplace_back(describe_store(store.name, store.is_object, store.value_offset, store.value_length));
        into.rows.reserve(store.rows.size());
        for (const auto& [row, offset] : store.rows) describe_row(into, row, offset);
    }
    sum_values(image, described);
    pending->commit(*before, described, shared::AtomicFile::Durability::stable);
}

}  // namespace brain_store
