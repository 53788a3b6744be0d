#include "media_organize/duplicates.hpp"

#include "media_organize/classify.hpp"
#include "media_organize/sha256_file.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

namespace media_organize {
namespace {

/// Edges compared before a whole file is hashed. Below twice this plus a little, the edges
/// are most of the file and the whole hash is done at once.
constexpr std::size_t edge_size = 4096;
constexpr std::uint64_t edge_check_threshold = 16 * 1024;

unsigned worker_count(unsigned wanted, std::size_t tasks) {
    unsigned count = wanted != 0 ? wanted : std::max(1u, std::thread::hardware_concurrency());
    count = std::min<unsigned>(count, 8);
    return static_cast<unsigned>(std::min<std::size_t>(count, std::max<std::size_t>(tasks, 1)));
}

/// Runs `work(i)` for every i below `count` on up to `threads` threads; heavier tasks (as
/// `weight` says) are handed out first so that the threads finish together.
void parallel_for(std::size_t count, unsigned threads, const std::function<std::uint64_t(std::size_t)>& weight,
                  const std::function<void(std::size_t)>& work) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::ranges::stable_sort(order, std::greater<>(), weight);
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) work(order[k]);
    };
    // Joined however the scope is left, as std::jthread would be (libc++ keeps that one
    // experimental).
    struct JoinedThreads {
        std::vector<std::thread> threads;
        ~JoinedThreads() {
            for (auto& thread : threads) thread.join();
        }
    } pool;
    for (unsigned t = 1; t < threads; ++t) pool.threads.emplace_back(run);
    run();
}

/// Splits `members` (candidate positions, in scan order) into runs of equal keys; keys that
/// are missing leave their member out. Runs of one are dropped.
std::vector<std::vector<std::size_t>> split_by_key(const std::vector<std::size_t>& members,
                                                   const std::vector<std::optional<Sha256Digest>>& keys) {
    std::map<Sha256Digest, std::size_t> run_of;
    std::vector<std::vector<std::size_t>> runs;
    for (const std::size_t m : members) {
        if (!keys[m]) continue;
        const auto [it, fresh] = run_of.try_emplace(*keys[m], runs.size());
        if (fresh) runs.emplace_back();
        runs[it->second].push_back(m);
    }
    std::erase_if(runs, [](const auto& run) { return run.size() < 2; });
    return runs;
}

}  // namespace

std::vector<DupGroup> find_duplicates(const std::vector<DupCandidate>& candidates, unsigned threads) {
    // Size groups, in the order their first file was met.
    std::unordered_map<std::uint64_t, std::size_t> group_of_size;
    std::vector<std::vector<std::size_t>> size_groups;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const auto size = candidates[c].size;
        if (size == 0 || size > max_hashed_size) continue;
        const auto [it, fresh] = group_of_size.try_emplace(size, size_groups.size());
        if (fresh) size_groups.emplace_back();
        size_groups[it->second].push_back(c);
    }
    std::erase_if(size_groups, [](const auto& g) { return g.size() < 2; });

    // Large files first show their edges; only those whose edges match a same-size file are
    // hashed whole. Equal whole-content digests imply equal edges, so this drops no group.
    std::vector<std::vector<std::size_t>> to_hash_groups, edge_groups;
    for (auto& group : size_groups) {
        auto& destination = candidates[group.front()].size <= edge_check_threshold ? to_hash_groups : edge_groups;
        destination.push_back(std::move(group));
    }
    std::vector<std::size_t> edge_checked;
    for (const auto& group : edge_groups) edge_checked.insert(edge_checked.end(), group.begin(), group.end());
    std::vector<std::optional<Sha256Digest>> edges(candidates.size());
    const auto weight = [&](std::size_t c) { return candidates[c].size; };
    parallel_for(
        edge_checked.size(), worker_count(threads, edge_checked.size()), [&](std::size_t k) { return weight(edge_checked[k]); },
        [&](std::size_t k) {
            const auto& candidate = candidates[edge_checked[k]];
            edges[edge_checked[k]] = sha256_edges(candidate.path, candidate.size, edge_size);
        });
    for (const auto& group : edge_groups) {
        for (auto& run : split_by_key(group, edges)) to_hash_groups.push_back(std::move(run));
    }

    std::vector<std::size_t> to_hash;
    for (const auto& group : to_hash_groups) to_hash.insert(to_hash.end(), group.begin(), group.end());
    std::vector<std::optional<Sha256Digest>> digests(candidates.size());
    parallel_for(
        to_hash.size(), worker_count(threads, to_hash.size()), [&](std::size_t k) { return weight(to_hash[k]); },
        [&](std::size_t k) { digests[to_hash[k]] = sha256_file(candidates[to_hash[k]].path); });

    std::vector<DupGroup> groups;
    for (const auto& group : to_hash_groups) {
        for (auto& run : split_by_key(group, digests)) {
            std::vector<std::pair<bool, std::size_t>> keys(run.size());
            std::vector<std::size_t> order(run.size());
            for (std::size_t k = 0; k < run.size(); ++k) {
                keys[k] = {dup_marker(candidates[run[k]].name), candidates[run[k]].name.size()};
                order[k] = k;
            }
            std::ranges::stable_sort(order, {}, [&](std::size_t k) { return keys[k]; });
            DupGroup out;
            for (const std::size_t k : order) out.members.push_back(candidates[run[k]].index);
            groups.push_back(std::move(out));
        }
    }
    // Their order is free; scan order of the first file keeps results stable between runs.
    std::ranges::sort(groups, {}, [](const DupGroup& g) { return *std::ranges::min_element(g.members); });
    return groups;
}

}  // namespace media_organize
