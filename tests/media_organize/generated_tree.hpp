#pragma once

// Shared by the duplicate pass's tests: trees of generated files full of same-size files
// (copies, near-copies that differ at the start, the end, the middle or a read boundary, groups
// larger than the pass reads side by side), and the duplicate pass as first written, the
// reference every faster pass must agree with.

#include "media_organize/classify.hpp"
#include "media_organize/duplicates.hpp"
#include "media_organize/file_key.hpp"
#include "media_organize/inventory_summary.hpp"
#include "media_organize/sha256_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace dup_test {

using media_organize::DupCandidate;
using media_organize::DupGroup;

/// The pass as first written, word for word what the rules say: same-size files are hashed
/// whole with SHA-256, equal digests make a group, sorted by the keeper order.
inline std::vector<DupGroup> reference_groups(const std::vector<DupCandidate>& candidates) {
    std::map<std::uint64_t, std::vector<std::size_t>> by_size;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (candidates[c].size > 0 && candidates[c].size <= media_organize::max_hashed_size) by_size[candidates[c].size].push_back(c);
    }
    std::vector<DupGroup> groups;
    for (const auto& [size, members] : by_size) {
        if (members.size() < 2) continue;
        std::map<media_organize::Sha256Digest, std::vector<std::size_t>> by_digest;
        for (const std::size_t c : members) {
            if (const auto digest = media_organize::sha256_file(candidates[c].path)) by_digest[*digest].push_back(c);
        }
        for (auto& [digest, same] : by_digest) {
            if (same.size() < 2) continue;
            std::ranges::stable_sort(same, {}, [&](std::size_t c) {
                return std::pair{media_organize::dup_marker(candidates[c].name), candidates[c].name.size()};
            });
            DupGroup group;
            for (const std::size_t c : same) group.members.push_back(candidates[c].index);
            groups.push_back(std::move(group));
        }
    }
    std::ranges::sort(groups, {}, [](const DupGroup& g) { return *std::ranges::min_element(g.members); });
    return groups;
}

inline std::vector<std::vector<std::size_t>> members_of(const std::vector<DupGroup>& groups) {
    std::vector<std::vector<std::size_t>> out;
    for (const auto& g : groups) out.push_back(g.members);
    return out;
}

/// The inventory records' duplicate fields and the result's groups, as the extension sees them.
inline shared::Json records_with(const std::vector<DupCandidate>& candidates, std::vector<DupGroup> groups) {
    media_organize::InventorySummary summary(candidates.size());
    for (const auto& c : candidates) {
        media_organize::Rec rec;
        rec.path = c.path;
        rec.name = c.name;
        rec.size = c.size;
        summary.add(std::move(rec));
    }
    summary.mark_duplicates(std::move(groups));
    const auto result = summary.result("root");
    return {{"files", result["files"]}, {"dupGroups", result["dupGroups"]}, {"dupExtra", result["dupExtra"]}};
}

/// A tree of generated files; `candidates()` lists them in the order made, as a walk would.
class GeneratedTree {
public:
    explicit GeneratedTree(unsigned seed) : rng_(seed) {
        static const std::vector<std::uint64_t> sizes = {1, 7, 4096, 8191, 8192, 8193, 16384, 16385, 40000, 131072, 131073, 300000};
        for (int t = 0; t < 14; ++t) templates_.push_back(random_bytes(sizes[rng_() % sizes.size()]));
        static const std::vector<std::string> names = {"Song.mp3",      "Song (1).mp3",         "Copy of Song.mp3",     "a.mp3",
                                                       "song copy.mp3", "Take - Duplicate.wav", "Longer name here.flac"};
        for (int i = 0; i < 160; ++i) {
            std::string bytes = templates_[rng_() % templates_.size()];
            const auto mutation = rng_() % 7;
            if (mutation >= 3 && !bytes.empty()) {
                const std::size_t at = mutation == 3   ? 0
                                       : mutation == 4 ? bytes.size() - 1
                                       : mutation == 5 ? bytes.size() / 2
                                                       : std::min<std::size_t>(bytes.size() - 1, rng_() % 2 ? 4096 : 131072);
                bytes[at] = static_cast<char>(bytes[at] ^ (1 + rng_() % 255));
            }
            add("d" + std::to_string(i % 5) + "/n" + std::to_string(i) + "/" + names[rng_() % names.size()], bytes);
        }
        // More copies than the pass reads side by side, and as many files alike but in their
        // middle; and files that vanished after the walk.
        const std::string big = random_bytes(70'000);
        for (int i = 0; i < 20; ++i) add("many/c" + std::to_string(i) + ".mp3", big);
        for (int i = 0; i < 18; ++i) {
            std::string near = big;
            near[35'000] = static_cast<char>(i);
            add("near/m" + std::to_string(i) + ".mp3", i % 6 == 0 ? big : near);
        }
        for (int i = 0; i < 2; ++i) vanished_.push_back({"gone" + std::to_string(i) + ".mp3", templates_.front().size()});
    }

    /// Files in order; the vanished ones last, with their size but no file.
    [[nodiscard]] std::vector<DupCandidate> candidates() const {
        std::vector<DupCandidate> out;
        for (const auto& rel : files_) {
            const auto path = dir_ / rel;
            if (!std::filesystem::exists(path)) continue;
            out.push_back(
                {out.size(), std::filesystem::file_size(path), path, path.filename().string(), media_organize::file_key_at(path)});
        }
        for (const auto& [rel, size] : vanished_) out.push_back({out.size(), size, dir_ / rel, rel, std::nullopt});
        return out;
    }

    /// Changes about a fifth of the files the ways a library changes between scans: edited in
    /// place (some with their modification time put back), replaced by another file of the same
    /// size and time (some now copies of others), touched, removed; and adds new copies.
    void change() {
        std::vector<std::string> all = files_;
        for (const auto& rel : all) {
            const auto path = dir_ / rel;
            if (rng_() % 5 != 0 || !std::filesystem::exists(path)) continue;
            std::string bytes = test_support::read_text(path);
            struct stat before {};
            ::stat(path.c_str(), &before);
            switch (rng_() % 5) {
                case 0:  // edited in place, same size and modification time
                    if (!bytes.empty()) bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x5a);
                    rewrite_in_place(path, bytes);
                    put_back_mtime(path, before);
                    break;
                case 1: {  // replaced by a same-size copy of some other file, time put back
                    const auto other = dir_ / files_[rng_() % files_.size()];
                    if (std::filesystem::exists(other) && std::filesystem::file_size(other) == bytes.size())
                        bytes = test_support::read_text(other);
                    else if (!bytes.empty())
                        bytes.back() = static_cast<char>(bytes.back() ^ 1);
                    test_support::write_text(path.string() + ".new", bytes);
                    std::filesystem::rename(path.string() + ".new", path);
                    put_back_mtime(path, before);
                    break;
                }
                case 2:  // touched: new times, same bytes
                    rewrite_in_place(path, bytes);
                    break;
                case 3: std::filesystem::remove(path); break;
                default:  // edited in place, new times
                    if (!bytes.empty()) bytes.front() = static_cast<char>(bytes.front() ^ 0x21);
                    rewrite_in_place(path, bytes);
            }
        }
        for (int i = 0; i < 6; ++i)
            add("added/a" + std::to_string(added_++) + ".mp3", test_support::read_text(dir_ / all[rng_() % all.size()]));
    }

    [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }

private:
    std::string random_bytes(std::size_t n) {
        std::string out(n, '\0');
        for (auto& b : out) b = static_cast<char>(rng_());
        return out;
    }
    void add(const std::string& rel, const std::string& bytes) {
        test_support::write_text(dir_ / rel, bytes);
        files_.push_back(rel);
    }
    static void rewrite_in_place(const std::filesystem::path& path, const std::string& bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    static void put_back_mtime(const std::filesystem::path& path, const struct stat& before) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    test_support::TempDir dir_;
    std::mt19937 rng_;
    std::vector<std::string> templates_;
    std::vector<std::string> files_;
    std::vector<std::pair<std::string, std::uint64_t>> vanished_;
    int added_ = 0;
};

/// Lets the file system's clock step past the files' last changes, so that a change made
/// after a pass gives a change time the pass did not see.
inline void past_clock_step() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

}  // namespace dup_test
