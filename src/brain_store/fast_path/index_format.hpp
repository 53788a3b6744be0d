#pragma once

#include "brain_store/fast_path/file_identity.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// The byte layout of `canonical.index`, the description of one state of `canonical.json`
/// that lets a read skip the scan. Everything here is pure: bytes in, checked values out.
///
/// Layout (integers little-endian):
///   magic "orvane-brain-index\n" (19 bytes), u32 format version, u32 header length
///   header: file identity (u64 device, u64 inode, u64 size, i64+i64 modification time,
///           i64+i64 change time), i64+i64 reference time, u32 store count, then per store:
///           u32 name length, name, u8 kind (1 object of rows, 2 object of rows with their
///           saved times, 0 any other value), u64 value
///           offset, u64 value length, u64 value checksum (of the store file's bytes of the
///           value), u64 row count, u64 section offset, u64 section length, u64 section checksum
///   u64 checksum of everything before it
///   sections, one per store of rows, per row: u8 flags (1: the key is escaped in the file),
///           u32 key length, key (unescaped), u64 member offset, u64 member length, and in a
///           store of kind 2: u32 time length, time (the row's saved time, see `IndexedRow`)
/// A store's section is checked (and parsed) only when an operation needs that store, so
/// status reads the header alone. The saved times let a listing of the newest memories read
/// only the rows it shows.
inline constexpr std::string_view index_magic = "orvane-brain-index\n";
inline constexpr std::uint32_t index_format_version = 3;
/// No header of a real store comes near this; a larger one is not read.
inline constexpr std::uint32_t index_header_limit = 16u << 20;

/// One row as the store file holds it: the member `"key":value` at [offset, offset + length).
struct IndexedRow {
    std::string_view key;  ///< unescaped
    bool escaped = false;  ///< the file spells the key with escapes
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    /// In a store kept with saved times: the row's `created_at` member when it is a string,
    /// unescaped; empty otherwise (see `saved_time`).
    std::string_view saved_at;
};

/// One member of the file's `stores` object. For a store of rows, `value_*` spans its object
/// and its rows are in its section; any other value is carried by its span alone.
struct IndexedStore {
    std::string_view name;
    bool is_object = true;
    std::uint64_t value_offset = 0;
    std::uint64_t value_length = 0;
    std::uint64_t row_count = 0;
    std::uint64_t section_offset = 0;
    std::uint64_t section_length = 0;
    std::uint64_t section_checksum = 0;
    /// Of the store file's bytes at the value's span, as they were when they were described:
    /// a writer that copies them checks them against it first (see `checksum64`).
    std::uint64_t value_checksum = 0;
    bool timed = false;  ///< its rows carry their saved times
};

struct IndexHeader {
    FileIdentity file;
    FileTime reference;                ///< the volume's time before the described content was read
    std::vector<IndexedStore> stores;  ///< ascending byte order of names
    std::uint64_t length = 0;          ///< bytes of the prefix, header and its checksum
};

/// What the writer describes: the stores in name order, each with its rows in key order.
struct IndexSourceStore {
    std::string_view name;
    bool is_object = true;
    std::uint64_t value_offset = 0;
    std::uint64_t value_length = 0;
    std::vector<IndexedRow> rows;
    std::uint64_t value_checksum = 0;  ///< `checksum64` of the value's bytes in the store file
    bool timed = false;                ///< the rows' saved times are written too
    /// Saved times that had to be unescaped; the rows' `saved_at` may point into them. On the
    /// heap, so that they stay put when the description moves.
    std::unique_ptr<std::deque<std::string>> kept;
};

/// Whether the checksums are checked (always, except where a fuzzer reaches past them).
enum class Checksums { check, skip };

/// A fast 64-bit checksum against torn, truncated or damaged index files, and against store
/// file bytes changed since they were indexed without their identity changing (not against
/// forgery: whoever can write the index can write the store file itself).
[[nodiscard]] std::uint64_t checksum64(std::string_view bytes) noexcept;

/// The same checksum over bytes that come in pieces.
class Checksum64 {
public:
    void update(std::string_view bytes) noexcept;
    [[nodiscard]] std::uint64_t digest() const noexcept;

private:
    std::uint64_t lanes_[4];
    char pending_[32];
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
    bool started_ = false;
};

/// Encodes the index in pieces of at most about `chunk` bytes, each handed to `sink` (which
/// answers false to stop), so that a large index is written without being held whole.
bool encode_index(const FileIdentity& file, FileTime reference, std::span<const IndexSourceStore> stores,
                  const std::function<bool(std::string_view)>& sink, std::size_t chunk = 1 << 18);
[[nodiscard]] std::string encode_index(const FileIdentity& file, FileTime reference, std::span<const IndexSourceStore> stores);

/// The header length announced by the fixed prefix (magic, version, length), or an error when
/// the prefix is not one this program writes.
[[nodiscard]] std::expected<std::uint32_t, std::string> index_header_length(std::string_view prefix);
inline constexpr std::size_t index_prefix_size = index_magic.size() + 8;

/// Parses the prefix, header and header checksum at the start of `bytes`. Names are views into
/// `bytes`. Every span is checked against the described file's size, every section against
/// `index_size` (the whole index file's size).
[[nodiscard]] std::expected<IndexHeader, std::string> parse_index_header(std::string_view bytes, std::uint64_t index_size,
                                                                         Checksums checksums = Checksums::check);

/// Checks one store's section (its bytes alone) and hands each row to `visit` in file order:
/// rows in strictly ascending key order that fill the store's object exactly. Keys are views
/// into `section`. `visit` may answer false to stop early (the result is then success).
/// Reading rows one by one lets a reader that needs each row once (the key list, a pull of
/// a few keys) go without a table of all of them.
[[nodiscard]] std::expected<void, std::string> visit_index_section(std::string_view section, const IndexedStore& store,
                                                                   const std::function<bool(const IndexedRow&)>& visit,
                                                                   Checksums checksums = Checksums::check);

/// The rows of one store's section, checked as `visit_index_section` checks them.
[[nodiscard]] std::expected<std::vector<IndexedRow>, std::string> parse_index_section(std::string_view section, const IndexedStore& store,
                                                                                      Checksums checksums = Checksums::check);

}  // namespace brain_store
