// The index file's layout on its own: what is written parses back to the same description,
// and no damage to it (a cut anywhere, a changed byte anywhere) parses as an index.
#include "brain_store/fast_path/index_format.hpp"

#include <gtest/gtest.h>

using namespace brain_store;

namespace {

const FileIdentity file{.device = 2049, .inode = 77, .size = 120, .modified = {1'700'000'000, 5}, .changed = {1'700'000'000, 9}};
const FileTime reference{1'700'000'001, 0};

/// Two stores of rows (one with saved times) and one that is not an object, laid out as a
/// written-form file would be.
std::vector<IndexSourceStore> stores() {
    std::vector<IndexSourceStore> out(3);
    out[0] = {"archive", true, 20, 2, {}};
    out[1] = {"events", true, 30, 29, {{"\"q", true, 31, 13, "2025-01-02T03:04:05Z"}, {"a", false, 45, 13}}, 0x0123'4567'89ab'cdef};
    out[1].timed = true;
    out[2] = {"odd", false, 70, 5, {}};
    return out;
}

}  // namespace

TEST(IndexFormat, WhatIsWrittenParsesBack) {
    const std::string bytes = encode_index(file, reference, stores());
    const auto header = parse_index_header(bytes, bytes.size());
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->file, file);
    EXPECT_EQ(header->reference, reference);
    ASSERT_EQ(header->stores.size(), 3u);
    EXPECT_EQ(header->stores[1].name, "events");
    EXPECT_EQ(header->stores[1].row_count, 2u);
    EXPECT_EQ(header->stores[1].value_checksum, 0x0123'4567'89ab'cdefu);
    EXPECT_FALSE(header->stores[2].is_object);
    const auto& events = header->stores[1];
    const auto rows = parse_index_section(std::string_view(bytes).substr(events.section_offset, events.section_length), events);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].key, "\"q");
    EXPECT_TRUE((*rows)[0].escaped);
    EXPECT_EQ((*rows)[1].offset, 45u);
    EXPECT_TRUE(events.timed);
    EXPECT_FALSE(header->stores[0].timed);
    EXPECT_EQ((*rows)[0].saved_at, "2025-01-02T03:04:05Z");
    EXPECT_EQ((*rows)[1].saved_at, "");
}

TEST(IndexFormat, NoCutAndNoChangedByteParses) {
    const std::string bytes = encode_index(file, reference, stores());
    const auto parses_whole = [](std::string_view text) {
        const auto header = parse_index_header(text, text.size());
        if (!header) return false;
        for (const auto& store : header->stores) {
            if (store.is_object && !parse_index_section(text.substr(store.section_offset, store.section_length), store)) return false;
        }
        return true;
    };
    ASSERT_TRUE(parses_whole(bytes));
    for (std::size_t length = 0; length < bytes.size(); ++length) EXPECT_FALSE(parses_whole(bytes.substr(0, length))) << length;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (const int bit : {0, 7}) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
            EXPECT_FALSE(parses_whole(damaged)) << "byte " << at << " bit " << bit;
        }
    }
}

TEST(IndexFormat, RowsMustFillTheirStoreInKeyOrder) {
    const std::vector<std::pair<std::string, std::vector<IndexedRow>>> cases = {
        {"a gap before a row", {{"\"q", true, 31, 13}, {"a", false, 46, 12}}},
        {"a row past the store", {{"\"q", true, 31, 13}, {"a", false, 45, 14}}},
        {"keys out of order", {{"b", false, 31, 13}, {"a", false, 45, 13}}},
        {"the same key twice", {{"a", false, 31, 13}, {"a", false, 45, 13}}},
        {"a row shorter than its key", {{"\"q", true, 31, 13}, {"a", false, 45, 3}}},
    };
    for (const auto& [label, rows] : cases) {
        auto described = stores();
        described[1].rows = rows;
        const std::string bytes = encode_index(file, reference, described);
        const auto header = parse_index_header(bytes, bytes.size());
        ASSERT_TRUE(header) << label;
        const auto& events = header->stores[1];
        EXPECT_FALSE(parse_index_section(std::string_view(bytes).substr(events.section_offset, events.section_length), events)) << label;
    }
}

TEST(IndexFormat, TheChecksumIsTheSameWhateverPiecesTheBytesComeIn) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 37 + 11);
    for (const std::size_t length : {0, 1, 31, 32, 33, 64, 100, 300}) {
        const std::string_view whole = std::string_view(bytes).substr(0, length);
        for (const std::size_t piece : {1, 5, 32, 40}) {
            Checksum64 sum;
            for (std::size_t at = 0; at < whole.size(); at += piece) sum.update(whole.substr(at, piece));
            EXPECT_EQ(sum.digest(), checksum64(whole)) << length << " in pieces of " << piece;
        }
    }
    // The digests indexes on disk were written with: a faster checksum must keep them.
    const std::pair<std::size_t, std::uint64_t> known[] = {{0, 0xd8a310150df90781},   {1, 0x3b11666d606beb25},  {31, 0x657aa0001e79cb69},
                                                           {32, 0x9edac889e0da9633},  {33, 0x79571889d2a358ff}, {64, 0x3e4b5531471cfdcf},
                                                           {100, 0xe905a23579a43432}, {300, 0xe058100095dfcc7e}};
    for (const auto& [length, digest] : known) EXPECT_EQ(checksum64(std::string_view(bytes).substr(0, length)), digest) << length;
    // Written in small pieces, the index is the same bytes.
    std::string pieces;
    ASSERT_TRUE(encode_index(
        file, reference, stores(),
        [&](std::string_view piece) {
            pieces += piece;
            return true;
        },
        16));
    EXPECT_EQ(pieces, encode_index(file, reference, stores()));
}
