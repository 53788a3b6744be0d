#pragma once

#include "brain_store/fast_path/file_bytes.hpp"
#include "brain_store/fast_path/file_identity.hpp"
#include "brain_store/fast_path/index_format.hpp"
#include "brain_store/store_file.hpp"
#include "shared/atomic_file.hpp"
#include "shared/fd.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// The index of a brain directory, opened only when it describes exactly the store file whose
/// identity is given and that file has not changed since (see `settled_before`). Anything
/// else (no index, another format version, a damaged or truncated one, one made for another
/// file or another state of it) opens as nothing, and the caller scans the file instead.
class StoreIndex {
public:
    [[nodiscard]] static std::optional<StoreIndex> open(const std::filesystem::path& dir, const FileIdentity& store_file);

    StoreIndex(StoreIndex&&) noexcept = default;
    StoreIndex& operator=(StoreIndex&&) noexcept = default;

    [[nodiscard]] const IndexHeader& header() const noexcept { return header_; }
    [[nodiscard]] const IndexedStore* find(std::string_view name) const noexcept;
    /// Hands the rows of a store of rows to `visit` one by one as its section is checked,
    /// without keeping them (their keys stay valid as long as this object); false when the
    /// section is damaged (what was visited is then not to be used). `visit` may answer false
    /// to stop. A section's checksum is checked on its first visit only: the mapped bytes are
    /// the same on the next one (a shrunk file is caught by `damaged`), and a reply that picks
    /// rows in one pass and reads them in a second would otherwise pay for it twice.
    [[nodiscard]] bool visit_rows(const IndexedStore& store, const std::function<bool(const IndexedRow&)>& visit) const;
    /// Another program shrank the index file while it was mapped: what was read from it since
    /// it was opened is not to be trusted.
    [[nodiscard]] bool damaged() const noexcept { return bytes_.damaged(); }

private:
    StoreIndex() = default;
    [[nodiscard]] std::string_view section(const IndexedStore& store) const noexcept;

    // Mapped, not read: a read touches only the pages of the sections it uses, and they are
    // the pages the system already caches, where copies would cost fresh memory.
    FileBytes bytes_;
    IndexHeader header_;  ///< names point into `bytes_`, which stay put when moved
    /// Per store of `header_`: its section's checksum was found right.
    std::unique_ptr<std::atomic<bool>[]> section_checked_;
};

/// An index about to be written. Created before the content it describes is read, so that the
/// time the volume gives its temporary file is a reference from the volume's own clock that
/// comes before that read (see `settled_before`).
class PendingIndex {
public:
    /// Nothing when the brain directory does not take the temporary file (read-only, full):
    /// an index is never worth failing a request for.
    [[nodiscard]] static std::optional<PendingIndex> create(const std::filesystem::path& dir);

    [[nodiscard]] FileTime reference() const noexcept { return reference_; }

    /// Takes a new reference once the volume's clock has moved past `time`, waiting at most
    /// `limit`; false when it has not moved by then (a volume with coarse timestamps).
    [[nodiscard]] bool wait_past(FileTime time, std::chrono::milliseconds limit);

    /// Writes the index of the file with identity `file` and renames it into place. Errors
    /// are dropped: without an index the next read scans the file, as it always could.
    /// A push makes it durable with the store file; a read need not: after a power loss an
    /// index is whole (its checksums say so) or unused, and it describes a store file that
    /// was durable before it, so losing it costs a scan and nothing else.
    void commit(const FileIdentity& file, std::span<const IndexSourceStore> stores, shared::AtomicFile::Durability durability);

private:
    PendingIndex(shared::AtomicFile file, FileTime reference) : file_(std::move(file)), reference_(reference) {}
    [[nodiscard]] bool touch();

    shared::AtomicFile file_;
    FileTime reference_;
};

/// A row's key as the store file spells it, quotes included (files are written in one form,
/// so only keys that need escapes need the writer).
[[nodiscard]] std::string spelled_key(const IndexedRow& row);

/// Where the value starts in `member` when it is a member of the row the index describes (its
/// key as the index spells it, a colon, and something after it); nothing otherwise.
[[nodiscard]] std::optional<std::size_t> value_offset(std::string_view member, const IndexedRow& row);

}  // namespace brain_store
