/*
 * Encodes, checks and reads the index of a store file: a header giving the file's identity, a
 * reference time, and for each store its value's span in the file and the place, length and
 * checksum of its section of rows, followed by those sections back to back. encode_index
 * serialises every section twice through one small buffer, once to sum it and once to write it
 * after the header. parse_index_header checks the header's bounds and checksum, and
 * visit_index_section then walks one section, checking that its rows tile the store's object in
 * rising key order. Checksum64 hashes incrementally, so pieces fed one after another give the same
 * digest as the whole.
 */
#include "brain_store/fast_path/index_format.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

namespace brain_store {
namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ULL;

// Reads eight bytes as little-endian whatever the host's order, so a digest is the same on every
// host.
std::uint64_t load64(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t word) noexcept { return std::rotl(lane + word * prime2, 31) * prime1; }

/// Appends integers little-endian.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    template <typename T>
    void put(T value) {
        // Going through the unsigned type keeps a negative value's two's-complement bits: an int64
        // of -1 writes eight 0xFF bytes.
        const auto v = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
        char bytes[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        out_.append(bytes, sizeof(T));
    }
    void bytes(std::string_view text) { out_ += text; }

private:
    std::string& out_;
};

/// Reads integers little-endian, refusing to run past the end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    template <typename T>
    std::optional<T> get() noexcept {
        // `at_` never passes the size, so the subtraction cannot wrap; a short read gives nullopt
        // and leaves the position where it was.
        if (bytes_.size() - at_ < sizeof(T)) return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += sizeof(T);
        // The reverse of `Writer::put`: eight 0xFF bytes read as int64 give -1 again.
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
    }
    std::optional<std::string_view> text(std::uint64_t length) noexcept {
        if (bytes_.size() - at_ < length) return std::nullopt;
        const auto out = bytes_.substr(at_, length);
        at_ += length;
        return out;
    }
    [[nodiscard]] std::size_t position() const noexcept { return at_; }
    [[nodiscard]] bool at_end() const noexcept { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

std::optional<FileTime> get_time(Reader& in) {
    const auto seconds = in.get<std::int64_t>();
    const auto nanos = in.get<std::int64_t>();
    // Nanoseconds must lie in [0, 1e9), so that times ordered by seconds and then nanoseconds
    // compare as the instants they name.
    if (!seconds || !nanos || *nanos < 0 || *nanos >= 1'000'000'000) return std::nullopt;
    return FileTime{*seconds, *nanos};
}

void put_time(Writer& out, FileTime time) {
    out.put(time.seconds);
    out.put(time.nanos);
}

/// [offset, offset + length) lies inside [0, size).
constexpr bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) noexcept {
    // Written without `offset + length`, which could overflow: offset 10 with a length near 2^64
    // against size 20 is refused, not wrapped round.
    return offset <= size && length <= size - offset;
}

std::unexpected<std::string> bad(std::string_view why) { return std::unexpected(std::string(why)); }

}  // namespace

void Checksum64::update(std::string_view bytes) noexcept {
    total_ += bytes.size();
    // The lanes live in locals while the bytes are read: the bytes are chars, which may alias
    // the members, so rounds on the members would be stored and loaded again at every block.
    bool started = started_;
    // Before the first block the lanes take fixed starting values; after it they carry on from the
    // members.
    std::uint64_t v0 = started ? lanes_[0] : prime1 + prime2;
    std::uint64_t v1 = started ? lanes_[1] : prime2;
    std::uint64_t v2 = started ? lanes_[2] : 0;
    std::uint64_t v3 = started ? lanes_[3] : 0 - prime1;
    const auto block = [&](const char* p) {
        v0 = round(v0, load64(p));
        v1 = round(v1, load64(p + 8));
        v2 = round(v2, load64(p + 16));
        v3 = round(v3, load64(p + 24));
        started = true;
    };
    const auto keep = [&] {
        if (!started) return;
        lanes_[0] = v0;
        lanes_[1] = v1;
        lanes_[2] = v2;
        lanes_[3] = v3;
        started_ = true;
    };
    // A partial block left by an earlier call is completed first; if these bytes still do not fill
    // it, they wait with it and the lanes stay as they were.
    if (pending_size_ > 0) {
        const std::size_t take = std::min(bytes.size(), sizeof pending_ - pending_size_);
        std::memcpy(pending_ + pending_size_, bytes.data(), take);
        pending_size_ += take;
        bytes.remove_prefix(take);
        if (pending_size_ < sizeof pending_) return;
        block(pending_);
        pending_size_ = 0;
    }
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    // Whole 32-byte blocks are hashed straight from the input, with no copy.
    for (; end - p >= 32; p += 32) block(p);
    keep();
    // The tail, shorter than a block, waits in `pending_` for the next update or for the digest.
    std::memcpy(pending_, p, static_cast<std::size_t>(end - p));
    pending_size_ = static_cast<std::size_t>(end - p);
}

// Folds the four lanes (or a constant when no whole block was seen), adds the total length, mixes
// in the pending tail eight bytes and then one byte at a time, and scrambles the result. It
// changes nothing, so updates may follow.
std::uint64_t Checksum64::digest() const noexcept {
    std::uint64_t h;
    if (started_) {
        h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) h = (h ^ round(0, lane)) * prime1 + prime3;
    } else {
        h = prime3;
    }
    h += total_;
    const char* p = pending_;
    const char* const end = pending_ + pending_size_;
    for (; end - p >= 8; p += 8) h = std::rotl(h ^ round(0, load64(p)), 27) * prime1 + prime2;
    for (; p != end; ++p) h = std::rotl(h ^ (static_cast<unsigned char>(*p) * prime3), 11) * prime1;
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    h ^= h >> 32;
    return h;
}

// The one-shot form: the same digest as feeding `bytes` in any number of pieces.
std::uint64_t checksum64(std::string_view bytes) noexcept {
    Checksum64 sum;
    sum.update(bytes);
    return sum.digest();
}

namespace {

/// Serialises a store's rows into `buffer`, handing it to `flush` whenever it passes `chunk`.
template <typename Flush>
bool write_rows(const IndexSourceStore& store, std::string& buffer, std::size_t chunk, Flush&& flush) {
    // Each row is a 1-byte escaped flag, a u32 key length and the key, the u64 offset and u64
    // length of its member in the store file, and for a timed store a u32 length and the saved
    // time; the smallest is 21 bytes, 25 when timed, as `parse_index_header` assumes. The buffer
    // may pass `chunk` by one row before it is flushed, and a flush that fails stops the writing.
    Writer out(buffer);
    for (const auto& row : store.rows) {
        out.put(static_cast<std::uint8_t>(row.escaped ? 1 : 0));
        out.put(static_cast<std::uint32_t>(row.key.size()));
        out.bytes(row.key);
        out.put(row.offset);
        out.put(row.length);
        if (store.timed) {
            out.put(static_cast<std::uint32_t>(row.saved_at.size()));
            out.bytes(row.saved_at);
        }
        if (buffer.size() >= chunk) {
            if (!flush(std::string_view(buffer))) return false;
            buffer.clear();
        }
    }
    return true;
}

}  // namespace

// Hands the index to `sink` piece by piece, no piece much larger than `chunk`, and fails as soon
// as `sink` does.
bool encode_index(const FileIdentity& file, FileTime reference, std::span<const IndexSourceStore> stores,
                  const std::function<bool(std::string_view)>& sink, std::size_t chunk) {
    // The header names each section's length and checksum, so the sections are serialised
    // twice through one small buffer: once to sum them, once to write them after the header.
    std::string buffer;
    buffer.reserve(chunk + 4096);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sections;  // length, checksum
    for (const auto& store : stores) {
        Checksum64 sum;
        std::uint64_t length = 0;
        const auto add = [&](std::string_view piece) {
            sum.update(piece);
            length += piece.size();
            return true;
        };
        buffer.clear();
        (void)write_rows(store, buffer, chunk, add);
        add(buffer);
        sections.emplace_back(length, sum.digest());
    }
    std::string header;
    Writer out(header);
    out.bytes(index_magic);
    out.put(index_format_version);
    // The header's own length is not known yet; these four bytes are patched once the store
    // entries are counted.
    out.put(std::uint32_t{0});  // header length, filled in below
    out.put(file.device);
    out.put(file.inode);
    out.put(file.size);
    put_time(out, file.modified);
    put_time(out, file.changed);
    put_time(out, reference);
    out.put(static_cast<std::uint32_t>(stores.size()));
    // The size is worked out before the store entries are written, so each can name where its
    // section starts: the fixed part so far, the trailing 8-byte checksum, and per store 4 bytes
    // of name length, the name, 1 byte of kind and seven u64 fields.
    std::size_t header_size = header.size() + 8;  // with its checksum
    for (const auto& store : stores) header_size += 4 + store.name.size() + 1 + 7 * 8;
    std::uint64_t section_offset = header_size;
    for (std::size_t i = 0; i < stores.size(); ++i) {
        const auto& store = stores[i];
        out.put(static_cast<std::uint32_t>(store.name.size()));
        out.bytes(store.name);
        // Kind 0 is a store whose value is not an object and has no rows, 1 an object of rows, 2
        // an object whose rows carry saved times.
        out.put(static_cast<std::uint8_t>(!store.is_object ? 0 : store.timed ? 2 : 1));
        out.put(store.value_offset);
        out.put(store.value_length);
        out.put(store.value_checksum);
        out.put(static_cast<std::uint64_t>(store.rows.size()));
        out.put(section_offset);
        out.put(sections[i].first);
        out.put(sections[i].second);
        section_offset += sections[i].first;
    }
    const auto length = static_cast<std::uint32_t>(header_size);
    // The length goes just after the magic and the 4-byte version, as `index_header_length` reads
    // it.
    for (std::size_t i = 0; i < 4; ++i) header[index_magic.size() + 4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    // The checksum covers every header byte before it, the patched length among them.
    out.put(checksum64(header));
    if (!sink(header)) return false;
    // The second pass keeps one buffer across stores, so a piece handed to `sink` may span two
    // sections; the last remainder goes out at the end.
    buffer.clear();
    for (const auto& store : stores) {
        if (!write_rows(store, buffer, chunk, sink)) return false;
    }
    return buffer.empty() || sink(buffer);
}

// Collects the whole index in one string; the sink never fails.
std::string encode_index(const FileIdentity& file, FileTime reference, std::span<const IndexSourceStore> stores) {
    std::string out;
    (void)encode_index(file, reference, stores, [&](std::string_view piece) {
        out += piece;
        return true;
    });
    return out;
}

// Needs only the fixed prefix, so a reader can learn how many bytes of header to read next; the
// length must at least cover that prefix and the trailing checksum, and may not pass
// `index_header_limit`.
std::expected<std::uint32_t, std::string> index_header_length(std::string_view prefix) {
    if (prefix.size() < index_prefix_size || !prefix.starts_with(index_magic)) return bad("not an index file");
    Reader in(prefix.substr(index_magic.size()));
    const auto version = in.get<std::uint32_t>();
    const auto length = in.get<std::uint32_t>();
    if (version != index_format_version) return bad("another index format version");
    if (*length < index_prefix_size + 8 || *length > index_header_limit) return bad("header length out of range");
    return *length;
}

std::expected<IndexHeader, std::string> parse_index_header(std::string_view bytes, std::uint64_t index_size, Checksums checksums) {
    const auto length = index_header_length(bytes);
    if (!length) return std::unexpected(length.error());
    if (bytes.size() < *length || index_size < *length) return bad("index truncated");
    // The bytes the checksum covers: the whole header except its last 8 bytes.
    const std::string_view header = bytes.substr(0, *length - 8);
    Reader in(bytes.substr(0, *length));
    (void)in.text(index_prefix_size);
    IndexHeader out;
    out.length = *length;
    const auto device = in.get<std::uint64_t>();
    const auto inode = in.get<std::uint64_t>();
    const auto size = in.get<std::uint64_t>();
    const auto modified = get_time(in);
    const auto changed = get_time(in);
    const auto reference = get_time(in);
    const auto count = in.get<std::uint32_t>();
    // A short read leaves a field empty and every later read empty too, so one check after all of
    // them is enough.
    if (!count || !reference || !changed || !modified || !size || !inode || !device) return bad("header truncated");
    out.file = FileIdentity{*device, *inode, *size, *modified, *changed};
    out.reference = *reference;
    std::uint64_t next_section = *length;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto name_length = in.get<std::uint32_t>();
        if (!name_length) return bad("header truncated");
        const auto name = in.text(*name_length);
        const auto kind = in.get<std::uint8_t>();
        IndexedStore store;
        const auto value_offset = in.get<std::uint64_t>();
        const auto value_length = in.get<std::uint64_t>();
        const auto value_checksum = in.get<std::uint64_t>();
        const auto rows = in.get<std::uint64_t>();
        const auto section_offset = in.get<std::uint64_t>();
        const auto section_length = in.get<std::uint64_t>();
        const auto section_checksum = in.get<std::uint64_t>();
        if (!section_checksum || !section_length || !section_offset || !rows || !value_checksum || !value_length || !value_offset ||
            !kind || !name) {
            return bad("header truncated");
        }
        if (*kind > 2) return bad("unknown store kind");
        store = IndexedStore{*name,           *kind != 0,      *value_offset,     *value_length,   *rows,
                             *section_offset, *section_length, *section_checksum, *value_checksum, *kind == 2};
        // Names must rise strictly, which also refuses a store named twice.
        if (!out.stores.empty() && !(out.stores.back().name < store.name)) return bad("store names out of order");
        if (!inside(store.value_offset, store.value_length, out.file.size) || store.value_length == 0) return bad("store outside the file");
        // Sections follow the header one after another, each within the index file.
        if (store.section_offset != next_section || !inside(store.section_offset, store.section_length, index_size)) {
            return bad("section outside the index");
        }
        if (!store.is_object && (store.row_count != 0 || store.section_length != 0)) return bad("rows in a store that is not an object");
        // The smallest row, with an empty key: 21 bytes of section (25 with an empty time),
        // `"":0,` in the file.
        if (store.row_count > store.section_length / (store.timed ? 25 : 21) || store.row_count > store.value_length / 5 + 1) {
            return bad("row count out of range");
        }
        next_section += store.section_length;
        out.stores.push_back(store);
    }
    // After the last store entry the reader must be exactly at the checksum.
    if (in.position() != header.size()) return bad("header length does not match its stores");
    const auto checksum = in.get<std::uint64_t>();
    if (!checksum || !in.at_end()) return bad("header truncated");
    // With checksums not asked for, the stored sum is read but not compared.
    if (checksums == Checksums::check && *checksum != checksum64(header)) return bad("header checksum mismatch");
    // The sections must end where the index does, with no bytes after them.
    if (next_section != index_size) return bad("index size does not match its sections");
    return out;
}

// Calls `visit` for each row in key order and stops early, successfully, when it returns false;
// the checks that the rows fill the object are then skipped.
std::expected<void, std::string> visit_index_section(std::string_view section, const IndexedStore& store,
                                                     const std::function<bool(const IndexedRow&)>& visit, Checksums checksums) {
    if (!store.is_object) return bad("not a store of rows");
    if (section.size() != store.section_length) return bad("section truncated");
    if (checksums == Checksums::check && checksum64(section) != store.section_checksum) return bad("section checksum mismatch");
    Reader in(section);
    // Rows fill the store's object, between its braces, one after the other with a comma
    // between two: the files described are in written form, with no white space, so an index
    // that leaves out a row or cuts one short does not parse.
    std::uint64_t next = store.value_offset + 1;
    // The position of the object's closing brace.
    const std::uint64_t object_end = store.value_offset + store.value_length - 1;
    std::string_view previous_key;
    for (std::uint64_t i = 0; i < store.row_count; ++i) {
        const auto flags = in.get<std::uint8_t>();
        const auto key_length = in.get<std::uint32_t>();
        if (!flags || !key_length || *flags > 1) return bad("row truncated");
        const auto key = in.text(*key_length);
        const auto offset = in.get<std::uint64_t>();
        const auto length = in.get<std::uint64_t>();
        if (!length || !offset || !key) return bad("row truncated");
        std::string_view saved_at;
        if (store.timed) {
            const auto time_length = in.get<std::uint32_t>();
            // A time length that cannot be read leaves no time, and the row is refused as
            // truncated.
            const auto time = time_length ? in.text(*time_length) : std::nullopt;
            if (!time) return bad("row truncated");
            saved_at = *time;
        }
        const IndexedRow row{*key, *flags == 1, *offset, *length, saved_at};
        // The member holds at least the quoted key, a colon and a value.
        if (row.offset != next || !inside(row.offset, row.length, object_end) || row.length < row.key.size() + 4) {
            return bad("row not where the previous one ends");
        }
        if (i > 0 && !(previous_key < row.key)) return bad("keys out of order");
        // One byte further for the comma before the next member.
        next = row.offset + row.length + 1;
        previous_key = row.key;
        if (!visit(row)) return {};
    }
    // For `{"a":1}` at offset 0 (length 7) the brace is at 6 and the single row at offset 1 has
    // length 5, so `next` ends at 7, one past the brace; an object with no rows must be `{}`,
    // leaving `next` at the brace itself.
    if (next != object_end + (store.row_count == 0 ? 0 : 1)) return bad("rows do not fill their store");
    // Bytes after the last row are refused.
    if (!in.at_end()) return bad("section longer than its rows");
    return {};
}

std::expected<std::vector<IndexedRow>, std::string> parse_index_section(std::string_view section, const IndexedStore& store,
                                                                        Checksums checksums) {
    std::vector<IndexedRow> rows;
    // The reservation is capped by what the section's size could hold at 21 bytes a row, whatever
    // count the header claims.
    rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(store.row_count, section.size() / 21)));
    auto checked = visit_index_section(
        section, store,
        [&](const IndexedRow& row) {
            rows.push_back(row);
            return true;
        },
        checksums);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return rows;
}

}  // namespace brain_store
