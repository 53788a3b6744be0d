#include "brain_store/store_index.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace brain_store {
namespace {

/// Reads exactly `length` bytes at `offset`; nothing on a short read or an error.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
    std::string out(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace

std::optional<StoreIndex> StoreIndex::open(const std::filesystem::path& dir, const FileIdentity& store_file) {
    StoreIndex out;
    out.fd_.reset(::open((dir / index_file_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!out.fd_) return std::nullopt;
    struct stat info {};
    if (::fstat(out.fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    out.size_ = static_cast<std::uint64_t>(info.st_size);
    if (out.size_ < index_prefix_size) return std::nullopt;
    const auto prefix = read_at(out.fd_.get(), 0, index_prefix_size);
    if (!prefix) return std::nullopt;
    const auto length = index_header_length(*prefix);
    if (!length || *length > out.size_) return std::nullopt;
    auto header = read_at(out.fd_.get(), 0, *length);
    if (!header) return std::nullopt;
    out.header_bytes_ = std::make_unique<std::string>(std::move(*header));
    auto parsed = parse_index_header(*out.header_bytes_, out.size_);
    if (!parsed) return std::nullopt;
    if (parsed->file != store_file || !settled_before(parsed->file, parsed->reference)) return std::nullopt;
    out.header_ = std::move(*parsed);
    return out;
}

const IndexedStore* StoreIndex::find(std::string_view name) const noexcept {
    const auto it = std::ranges::lower_bound(header_.stores, name, {}, &IndexedStore::name);
    return it != header_.stores.end() && it->name == name ? &*it : nullptr;
}

std::optional<std::span<const IndexedRow>> StoreIndex::rows(const IndexedStore& store) {
    for (const auto& [which, rows] : loaded_) {
        if (which == &store) return std::span<const IndexedRow>(*rows);
    }
    if (!store.is_object) return std::nullopt;
    auto section = read_at(fd_.get(), store.section_offset, store.section_length);
    if (!section) return std::nullopt;
    const std::string& kept = sections_.emplace_back(std::move(*section));
    auto parsed = parse_index_section(kept, store);
    if (!parsed) return std::nullopt;
    const auto& rows = parsed_.emplace_back(std::move(*parsed));
    loaded_.emplace_back(&store, &rows);
    return std::span<const IndexedRow>(rows);
}

std::optional<PendingIndex> PendingIndex::create(const std::filesystem::path& dir) {
    auto file = shared::AtomicFile::create(dir / index_file_name, dir / fmt::format("{}{}", index_temp_prefix, ::getpid()));
    if (!file) return std::nullopt;
    PendingIndex out(std::move(*file), {});
    if (!out.touch()) return std::nullopt;
    return out;
}

bool PendingIndex::touch() {
    // Set to "now" by the volume itself: a reused temporary file keeps its old times otherwise.
    const auto& path = file_.temp_path();
    struct stat info {};
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 || ::lstat(path.c_str(), &info) != 0) return false;
    reference_ = identity_of(info).modified;
    return true;
}

bool PendingIndex::wait_past(FileTime time, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!(time < reference_)) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (!touch()) return false;
    }
    return true;
}

void PendingIndex::commit(const FileIdentity& file, std::span<const IndexSourceStore> stores, shared::AtomicFile::Durability durability) {
    if (!settled_before(file, reference_)) return;
    if (!encode_index(file, reference_, stores, [&](std::string_view piece) { return file_.write(piece).has_value(); })) return;
    (void)file_.commit(durability);
}

}  // namespace brain_store
