/*
 * Opens a memory-mapped index and accepts it only when its header names the given store file and
 * that file had settled before the index's reference time; in every other case it yields nothing
 * and callers scan the file. Store lookups binary-search the header's stores. Each section's
 * checksum is checked on the first successful visit and remembered in a per-store atomic flag.
 * Writing goes through PendingIndex: create it before reading the store file so its temporary file
 * carries a volume time, call wait_past when needed, then call commit, which writes and renames
 * only if the file is still settled before that reference.
 */
#include "brain_store/fast_path/store_index.hpp"

#include "brain_store/reply_text.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace brain_store {
std::optional<StoreIndex> StoreIndex::open(const std::filesystem::path& dir, const FileIdentity& store_file) {
    // O_NOFOLLOW makes a symlink at the index path fail the open, and O_NONBLOCK keeps a FIFO
    // there from stalling it.
    const shared::UniqueFd fd(::open((dir / index_file_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A file too short to hold the fixed prefix is refused before anything is mapped.
    if (size < index_prefix_size) return std::nullopt;
    auto bytes = map_file(fd.get(), static_cast<std::size_t>(size));
    if (!bytes) return std::nullopt;
    StoreIndex out;
    out.bytes_ = std::move(*bytes);
    auto parsed = parse_index_header(out.bytes_.view(), size);
    // Damage is checked after parsing, because a shrink during the parse would have fed zeros to
    // it.
    if (!parsed || out.bytes_.damaged()) return std::nullopt;
    if (parsed->file != store_file || !settled_before(parsed->file, parsed->reference)) return std::nullopt;
    out.header_ = std::move(*parsed);
    // One flag per header store, all starting false, so visit_rows can index them by the store's
    // position.
    out.section_checked_ = std::make_unique<std::atomic<bool>[]>(out.header_.stores.size());
    return out;
}

const IndexedStore* StoreIndex::find(std::string_view name) const noexcept {
    // Relies on the header's stores being in ascending name order; with names archive and events,
    // looking up embeddings lands on events, and the name test then returns nullptr.
    const auto it = std::ranges::lower_bound(header_.stores, name, {}, &IndexedStore::name);
    return it != header_.stores.end() && it->name == name ? &*it : nullptr;
}

std::string_view StoreIndex::section(const IndexedStore& store) const noexcept {
    // The header's parser placed every section inside the file.
    return bytes_.view().substr(static_cast<std::size_t>(store.section_offset), static_cast<std::size_t>(store.section_length));
}

bool StoreIndex::visit_rows(const IndexedStore& store, const std::function<bool(const IndexedRow&)>& visit) const {
    // Only a store of this index's own header (as `find` gives) has its check remembered.
    const IndexedStore* first = header_.stores.data();
    // std::less gives a total order even on pointers into another index, so a foreign store
    // compares without undefined behaviour; it gets no flag and is checked on every visit.
    const bool own =
        !std::less<const IndexedStore*>()(&store, first) && std::less<const IndexedStore*>()(&store, first + header_.stores.size());
    std::atomic<bool>* checked = own ? &section_checked_[static_cast<std::size_t>(&store - first)] : nullptr;
    const bool known_good = checked != nullptr && checked->load(std::memory_order_acquire);
    const bool read = visit_index_section(section(store), store, visit, known_good ? Checksums::skip : Checksums::check).has_value();
    // A visit that returned without an error got past the checksum, which comes first.
    if (read && checked != nullptr) checked->store(true, std::memory_order_release);
    // Damage is tested after the visit, since the file may shrink while rows are being read.
    return read && !damaged();
}

std::optional<PendingIndex> PendingIndex::create(const std::filesystem::path& dir) {
    // The process id in the temporary name keeps concurrent processes from writing the same
    // temporary file.
    auto file = shared::AtomicFile::create_private(dir / index_file_name, dir / fmt::format("{}{}", index_temp_prefix, ::getpid()));
    if (!file) return std::nullopt;
    PendingIndex out(std::move(*file), {});
    if (!out.touch()) return std::nullopt;
    return out;
}

bool PendingIndex::touch() {
    // Set to "now" by the volume itself: a reused temporary file keeps its old times otherwise.
    const auto& path = file_.temp_path();
    struct stat info {};
    // Null times make utimensat set the current time; lstat then reads back the time the volume
    // actually recorded, at whatever granularity it has.
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 || ::lstat(path.c_str(), &info) != 0) return false;
    reference_ = identity_of(info).modified;
    return true;
}

bool PendingIndex::wait_past(FileTime time, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // Loops until the reference is strictly later than time. On a volume with one-second stamps, a
    // reference equal to time keeps retouching every 500 µs until the next tick or the limit.
    while (!(time < reference_)) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (!touch()) return false;
    }
    return true;
}

void PendingIndex::commit(const FileIdentity& file, std::span<const IndexSourceStore> stores, shared::AtomicFile::Durability durability) {
    // If the store file changed after the reference, nothing is written, since such an index could
    // never open.
    if (!settled_before(file, reference_)) return;
    // The first failed write stops encoding, and the commit is skipped.
    if (!encode_index(file, reference_, stores, [&](std::string_view piece) { return file_.write(piece).has_value(); })) return;
    (void)file_.commit(durability);
}

// For key abc without escapes this gives "abc"; escaped keys go through the JSON writer.
std::string spelled_key(const IndexedRow& row) {
    if (row.escaped) return json_string(row.key);
    std::string out;
    out.reserve(row.key.size() + 2);
    out += '"';
    out += row.key;
    out += '"';
    return out;
}

// For key id and member "id":5, spelled is "id" (4 bytes), member[4] is ':', and 5 is returned;
// "id": alone is refused because nothing follows the colon.
std::optional<std::size_t> value_offset(std::string_view member, const IndexedRow& row) {
    const std::string spelled = spelled_key(row);
    if (member.size() <= spelled.size() + 1 || !member.starts_with(spelled) || member[spelled.size()] != ':') return std::nullopt;
    return spelled.size() + 1;
}

}  // namespace brain_store
