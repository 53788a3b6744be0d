// Measures the inventory's essential costs one at a time, in process, on a given tree:
//   walk ROOT            the bare walk with one stat per file
//   tags ROOT            TagLib reading of the audio files (after an untimed walk)
//   dups ROOT [THREADS]  the duplicate pass (after an untimed walk)
//   dups-cached ROOT CACHE [fresh]  the walk and the duplicate pass with the cache file CACHE
//                        (loaded and saved as a scan does; removed first with "fresh"), all
//                        timed: a first scan or a rescan as the user meets it
//   sha FILE             SHA-256 of one file on one thread (GB/s of processor time)
// Prints one line: the seconds (or GB/s) first, then details.
#include "media_organize/duplicates.hpp"
#include "media_organize/hash_cache.hpp"
#include "media_organize/path_text.hpp"
#include "media_organize/sha256_file.hpp"
#include "media_organize/tag_reader.hpp"
#include "media_organize/walk.hpp"
#include "shared/text.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace media_organize;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// As the inventory does: the candidates take the walk's paths.
std::vector<DupCandidate> candidates_of(std::vector<Found>& found) {
    std::vector<DupCandidate> out;
    out.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!found[i].facts || found[i].facts->size == 0) continue;
        out.push_back({i, found[i].facts->size, std::move(found[i].real_path), std::string(file_name_of(found[i].path).value_or("")),
                       found[i].facts->key});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: media_bench walk|tags|dups|dups-cached|sha PATH [THREADS|CACHE]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path path = argv[2];
    if (mode == "walk") {
        const auto start = std::chrono::steady_clock::now();
        const auto found = walk_media(path, 50'000);
        std::printf("%.4f files=%zu\n", seconds_since(start), found.size());
    } else if (mode == "tags") {
        const auto found = walk_media(path, 50'000);
        std::size_t audio = 0, tagged = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& f : found) {
            if (f.kind != MediaKind::audio || !f.facts || f.facts->size == 0) continue;
            ++audio;
            if (read_tags(f.real_path, f.extension)) ++tagged;
        }
        std::printf("%.4f audio=%zu tagged=%zu\n", seconds_since(start), audio, tagged);
    } else if (mode == "dups") {
        auto found = walk_media(path, 50'000);
        const auto candidates = candidates_of(found);
        const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;
        ReadCounts counts;
        const auto start = std::chrono::steady_clock::now();
        const auto groups = find_duplicates(candidates, {.threads = threads, .counts = &counts});
        const double took = seconds_since(start);
        std::size_t extra = 0;
        for (const auto& g : groups) extra += g.members.size() - 1;
        std::printf("%.4f groups=%zu duplicates=%zu opened=%llu read=%.1fMB\n", took, groups.size(), extra,
                    static_cast<unsigned long long>(counts.files_opened.load()), static_cast<double>(counts.bytes_read.load()) / 1e6);
    } else if (mode == "dups-cached" && argc > 3) {
        if (argc > 4 && std::string(argv[4]) == "fresh") std::filesystem::remove(argv[3]);
        const auto start = std::chrono::steady_clock::now();
        auto found = walk_media(path, 50'000);
        const auto candidates = candidates_of(found);
        auto cache = HashCache::load(argv[3]);
        ReadCounts counts;
        const auto groups = find_duplicates(candidates, {.cache = &cache, .counts = &counts});
        cache.forget_unseen_under(path);
        if (!cache.save()) return 1;
        const double took = seconds_since(start);
        std::size_t extra = 0;
        for (const auto& g : groups) extra += g.members.size() - 1;
        std::printf("%.4f groups=%zu duplicates=%zu opened=%llu read=%.1fMB cached=%zu\n", took, groups.size(), extra,
                    static_cast<unsigned long long>(counts.files_opened.load()), static_cast<double>(counts.bytes_read.load()) / 1e6,
                    cache.size());
    } else if (mode == "sha") {
        // Processor time, as `openssl speed` counts it: on a busy machine wall time would
        // measure the other programs too.
        const auto cpu_now = [] {
            timespec t{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        };
        const double start = cpu_now();
        const auto digest = sha256_file(path);
        const double took = cpu_now() - start;
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (!digest || ec) return 1;
        std::printf("%.3f GB/s\n", static_cast<double>(size) / took / 1e9);
    } else {
        return 2;
    }
    return 0;
}
