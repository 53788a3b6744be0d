#include "media_organize/duplicates.hpp"

#include "media_organize/classify.hpp"
#include "platform/storage_kind.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

// How the pass settles which files are identical. A group is defined as files of equal
// SHA-256 digests of the whole content. Two files have equal digests exactly when their bytes
// are equal (a collision of SHA-256 is not known to exist, and any group it formed would be
// wrong anyway), so the pass compares the bytes themselves instead of digesting them: that is
// exact by construction, costs a comparison where SHA-256 costs a digest (1.4 GB/s a core,
// most of the pass's processor time), and lets the files of a group be read side by side,
// each byte once, rather than read whole for a digest and then again to confirm it.
//
// The stages, cheapest first, each only for the files the one before could not rule out:
// 1. size: files of a size no other file has are alone;
// 2. edges: the first and last 4 KiB, fingerprinted by a fast hash (a different fingerprint
//    proves a difference; an equal one proves nothing and goes on);
// 3. content: the files left are read side by side and compared byte for byte, a fast hash
//    of each whole content taken on the way for the cache;
// 4. with a cache, files it knows (unchanged keys) are not read: a different content hash
//    proves them different, and files it remembers as compared and identical ("twins") still
//    are. Only where an equal hash is all that is known (a new file like a known one) are the
//    files compared again.

namespace media_organize {
namespace {

constexpr std::size_t edge_size = 4096;
/// Up to this size the edges are most of the file: such files are compared whole at once.
constexpr std::uint64_t edge_check_threshold = 16 * 1024;
/// Most files read side by side (each holds an open file and a buffer).
constexpr std::size_t side_by_side_max = 16;
/// Bytes of each file read per step: small where the page cache or a solid-state disk answers,
/// large on a rotating disk, whose head moves between the files once per step.
constexpr std::size_t chunk_solid_state = 128 * 1024;
constexpr std::size_t chunk_rotating = 2 * 1024 * 1024;
/// How far the disk is asked to read ahead of the pass: the edges of this many files, the
/// first bytes of the files of this many partitions (a bounded amount of page cache).
constexpr std::size_t edges_ahead = 128;
constexpr std::size_t partitions_ahead = 8;
/// Tasks of a rotating disk sampled to tell whether its files are in memory already.
constexpr std::size_t memory_samples = 8;
constexpr std::uint64_t prefetch_per_file = 512 * 1024;

unsigned worker_count(unsigned wanted, std::size_t tasks) {
    unsigned count = wanted != 0 ? wanted : std::max(1u, std::thread::hardware_concurrency());
    count = std::min<unsigned>(count, 8);
    return static_cast<unsigned>(std::min<std::size_t>(count, std::max<std::size_t>(tasks, 1)));
}

/// What the tasks of a run need of a disk, as the pass tells the scheduler.
struct DiskHooks {
    std::function<void(std::size_t)> prefetch;   ///< asks for a task's first bytes to be read ahead
    std::size_t lookahead = 0;                   ///< how many tasks ahead
    std::function<bool(std::size_t)> in_memory;  ///< whether a task's files are in the page cache
};

/// Runs tasks on threads suited to the disks they read: the tasks of one rotating disk one
/// after the other on one thread, in the order of their inode numbers (near the order of
/// their places on the disk), since readers in parallel make its head seek between them;
/// all others on a shared pool, the heaviest first, so the threads finish together.
class Scheduler {
public:
    explicit Scheduler(unsigned threads) : threads_(threads) {}

    bool rotating(std::uint64_t device) {
        const auto [it, fresh] = rotating_.try_emplace(device, false);
        if (fresh) it->second = platform::storage_kind(device) == platform::StorageKind::rotating;
        return it->second;
    }

    struct Task {
        std::optional<std::uint64_t> device;
        std::uint64_t place = 0;   ///< inode number, for the order on a rotating disk
        std::uint64_t weight = 0;  ///< bytes it may read
    };

    /// Runs `work` for every task. With a prefetch hook, each thread first asks for the task
    /// `lookahead` places further in its order, so the disk works ahead of the reader. A disk
    /// whose files (a sample of them) are all in memory already is no disk at all for this
    /// run: its tasks go to the pool, rotating or not, and nothing is read ahead for them.
    void run(const std::vector<Task>& tasks, const std::function<void(std::size_t)>& work, const DiskHooks& hooks = {}) {
        const auto& prefetch = hooks.prefetch;
        const std::size_t lookahead = hooks.lookahead;
        // Per disk: in memory already (a sample of its tasks), rotating, or neither.
        std::map<std::uint64_t, std::vector<std::size_t>> by_device;
        std::vector<std::size_t> pooled;
        for (std::size_t k = 0; k < tasks.size(); ++k) {
            if (tasks[k].device)
                by_device[*tasks[k].device].push_back(k);
            else
                pooled.push_back(k);
        }
        std::vector<bool> warm(tasks.size(), false);  // read ahead for nothing
        std::map<std::uint64_t, std::vector<std::size_t>> lanes;
        for (auto& [device, members] : by_device) {
            bool cached = static_cast<bool>(hooks.in_memory);
            for (std::size_t s = 0; cached && s < memory_samples; ++s)
                cached = hooks.in_memory(members[s * members.size() / memory_samples]);
            if (cached) {
                for (const std::size_t k : members) warm[k] = true;
                pooled.insert(pooled.end(), members.begin(), members.end());
            } else if (rotating(device)) {
                lanes[device] = std::move(members);
            } else {
                pooled.insert(pooled.end(), members.begin(), members.end());
            }
        }
        std::ranges::stable_sort(pooled, std::greater<>(), [&](std::size_t k) { return tasks[k].weight; });
        for (auto& entry : lanes) std::ranges::stable_sort(entry.second, {}, [&](std::size_t k) { return tasks[k].place; });

        const auto ahead = [&](const std::vector<std::size_t>& order, std::size_t i) {
            if (prefetch && i + lookahead < order.size() && !warm[order[i + lookahead]]) prefetch(order[i + lookahead]);
        };
        const auto start_ahead = [&](const std::vector<std::size_t>& order) {
            for (std::size_t i = 0; prefetch && i < std::min(lookahead, order.size()); ++i) {
                if (!warm[order[i]]) prefetch(order[i]);
            }
        };
        std::atomic<std::size_t> next{0};
        const auto run_pool = [&] {
            for (std::size_t i = next.fetch_add(1); i < pooled.size(); i = next.fetch_add(1)) {
                ahead(pooled, i);
                work(pooled[i]);
            }
        };
        std::vector<std::function<void()>> jobs;
        for (const auto& entry : lanes) {
            const auto* lane = &entry.second;
            jobs.emplace_back([&, lane] {
                start_ahead(*lane);
                for (std::size_t i = 0; i < lane->size(); ++i) {
                    ahead(*lane, i);
                    work((*lane)[i]);
                }
            });
        }
        if (!pooled.empty()) {
            start_ahead(pooled);
            for (unsigned t = 0; t < worker_count(threads_, pooled.size()); ++t) jobs.emplace_back(run_pool);
        }
        if (jobs.empty()) return;
        std::vector<std::thread> pool;
        for (std::size_t j = 1; j < jobs.size(); ++j) pool.emplace_back(jobs[j]);
        jobs.front()();
        for (auto& thread : pool) thread.join();
    }

private:
    unsigned threads_;
    std::map<std::uint64_t, bool> rotating_;
};

/// What the pass knows about one candidate.
struct State {
    const Learned* cached = nullptr;  ///< the cache's entry, when its key matches
    std::optional<std::uint64_t> edges;
    bool edges_read = false;  ///< read in this pass (not from the cache)
    bool left_out = false;    ///< could not be read: in no group
    bool changed = false;     ///< seen to change since the walk: not remembered
    bool settled = false;     ///< compared in this pass: `content` and `twins` below are new
    std::uint64_t content = 0;
    std::uint64_t twins = 0;
};

/// Files known to be identical, and their content hash.
struct Unit {
    std::vector<std::size_t> members;  ///< candidate positions
    std::uint64_t hash = 0;
};

class Pass {
public:
    Pass(const std::vector<DupCandidate>& candidates, const DupOptions& options)
        : candidates_(candidates), options_(options), states_(candidates.size()), scheduler_(options.threads) {
        if (options_.counts == nullptr) options_.counts = &own_counts_;
    }

    std::vector<DupGroup> run() {
        const auto size_groups = group_by_size();
        look_up_cache();
        const auto partitions = split_by_edges(size_groups);
        std::vector<std::vector<Unit>> units(partitions.size());
        std::vector<Scheduler::Task> tasks;
        for (const auto& partition : partitions) tasks.push_back(task_of(partition));
        const auto to_read = [&](std::size_t k) {
            std::vector<std::size_t> out;
            for (const std::size_t c : partitions[k]) {
                if (const Learned* known = states_[c].cached; (known == nullptr || !known->content) && out.size() < side_by_side_max)
                    out.push_back(c);
            }
            return out;
        };
        DiskHooks hooks;
        hooks.prefetch = [&](std::size_t k) {
            for (const std::size_t c : to_read(k))
                prefetch(file_of(c), {{0, std::min<std::uint64_t>(candidates_[c].size, prefetch_per_file)}});
        };
        hooks.lookahead = partitions_ahead;
        hooks.in_memory = [&](std::size_t k) {
            const auto files = to_read(k);
            // Away from the edges, which the stage before has just read.
            const auto size = files.empty() ? 0 : candidates_[files.front()].size;
            return files.empty() || in_memory(file_of(files.front()), {size / 4, size / 2, size - size / 4});
        };
        scheduler_.run(
            tasks, [&](std::size_t k) { units[k] = settle(partitions[k]); }, hooks);

        std::vector<DupGroup> groups;
        for (auto& partition_units : units) {
            for (auto& unit : partition_units) {
                name_twins(unit);
                if (unit.members.size() >= 2) groups.push_back(keeper_ordered(unit));
            }
        }
        remember();
        // Their order is free; scan order of the first file keeps results stable between runs.
        std::ranges::sort(groups, {}, [](const DupGroup& g) { return *std::ranges::min_element(g.members); });
        return groups;
    }

private:
    std::vector<std::vector<std::size_t>> group_by_size() const {
        std::unordered_map<std::uint64_t, std::size_t> group_of_size;
        std::vector<std::vector<std::size_t>> groups;
        for (std::size_t c = 0; c < candidates_.size(); ++c) {
            const auto size = candidates_[c].size;
            if (size == 0 || size > max_hashed_size) continue;
            const auto [it, fresh] = group_of_size.try_emplace(size, groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(c);
        }
        std::erase_if(groups, [](const auto& g) { return g.size() < 2; });
        return groups;
    }

    void look_up_cache() {
        if (options_.cache == nullptr) return;
        // Every candidate, whether read or not, so that the cache keeps what it knows of them.
        for (std::size_t c = 0; c < candidates_.size(); ++c) {
            if (candidates_[c].key) states_[c].cached = options_.cache->look_up(*candidates_[c].key, candidates_[c].path);
        }
    }

    FileToRead file_of(std::size_t c) const { return {candidates_[c].path, candidates_[c].size, candidates_[c].key}; }

    Scheduler::Task task_of(const std::vector<std::size_t>& members) const {
        const auto& first = candidates_[members.front()];
        Scheduler::Task task;
        if (first.key) {
            task.device = first.key->device;
            task.place = first.key->inode;
        }
        task.weight = first.size * members.size();
        return task;
    }

    /// Same-size files that their edges do not tell apart; small files go on whole.
    std::vector<std::vector<std::size_t>> split_by_edges(const std::vector<std::vector<std::size_t>>& size_groups) {
        std::vector<std::size_t> to_read;
        for (const auto& group : size_groups) {
            if (candidates_[group.front()].size <= edge_check_threshold) continue;
            for (const std::size_t c : group) {
                if (const Learned* known = states_[c].cached; known != nullptr && known->edges)
                    states_[c].edges = known->edges;
                else
                    to_read.push_back(c);
            }
        }
        std::vector<Scheduler::Task> tasks;
        for (const std::size_t c : to_read) tasks.push_back(task_of({c}));
        DiskHooks hooks;
        hooks.prefetch = [&](std::size_t k) {
            const auto size = candidates_[to_read[k]].size;
            prefetch(file_of(to_read[k]), {{0, edge_size}, {size - edge_size, edge_size}});
        };
        hooks.lookahead = edges_ahead;
        hooks.in_memory = [&](std::size_t k) {
            const auto size = candidates_[to_read[k]].size;
            return in_memory(file_of(to_read[k]), {0, size - 1});
        };
        scheduler_.run(
            tasks,
            [&](std::size_t k) {
                State& state = states_[to_read[k]];
                state.edges_read = true;
                if (const auto read = read_edges(file_of(to_read[k]), edge_size, *options_.counts)) {
                    state.edges = read->fingerprint;
                    state.changed |= !read->unchanged;
                } else {
                    state.left_out = true;
                }
            },
            hooks);

        std::vector<std::vector<std::size_t>> partitions;
        for (const auto& group : size_groups) {
            if (candidates_[group.front()].size <= edge_check_threshold) {
                partitions.push_back(group);
                continue;
            }
            std::map<std::uint64_t, std::size_t> part_of;
            const std::size_t first = partitions.size();
            for (const std::size_t c : group) {
                if (states_[c].left_out) continue;
                const auto [it, fresh] = part_of.try_emplace(*states_[c].edges, partitions.size());
                if (fresh) partitions.emplace_back();
                partitions[it->second].push_back(c);
            }
            partitions.erase(std::remove_if(partitions.begin() + static_cast<std::ptrdiff_t>(first), partitions.end(),
                                            [](const auto& p) { return p.size() < 2; }),
                             partitions.end());
        }
        return partitions;
    }

    /// Reads files side by side; marks those that could not be read.
    std::vector<Compared> compare(const std::vector<std::size_t>& members) {
        std::vector<FileToRead> files;
        for (const std::size_t c : members) files.push_back(file_of(c));
        const auto& first = candidates_[members.front()];
        const bool rotating = first.key && scheduler_rotating(first.key->device);
        auto compared = compare_in_lockstep(files, rotating ? chunk_rotating : chunk_solid_state, *options_.counts);
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (compared[i].kind < 0)
                states_[members[i]].left_out = true;
            else
                states_[members[i]].changed |= !compared[i].unchanged;
        }
        return compared;
    }

    bool scheduler_rotating(std::uint64_t device) {
        const std::lock_guard lock(rotating_mutex_);
        return scheduler_.rotating(device);
    }

    /// Sorts one partition (same size, same edges) into units of identical files.
    std::vector<Unit> settle(const std::vector<std::size_t>& partition) {
        std::vector<Unit> units;
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> unit_of_twins;
        std::vector<std::size_t> unknown;
        for (const std::size_t c : partition) {
            const Learned* known = states_[c].cached;
            if (known == nullptr || !known->content) {
                unknown.push_back(c);
            } else if (known->twins == 0) {
                units.push_back({{c}, *known->content});
            } else {
                const auto [it, fresh] = unit_of_twins.try_emplace({known->twins, *known->content}, units.size());
                if (fresh) units.push_back({{}, *known->content});
                units[it->second].members.push_back(c);
            }
        }
        if (unknown.size() <= side_by_side_max) {
            add_units(unknown, units);
        } else {
            for (const std::size_t c : unknown) add_units({c}, units);  // hashed one by one, compared below
        }

        // Units of one hash: identical or a collision. Only a comparison tells.
        std::map<std::uint64_t, std::vector<std::size_t>> by_hash;
        for (std::size_t u = 0; u < units.size(); ++u) by_hash[units[u].hash].push_back(u);
        std::vector<Unit> settled;
        for (auto& [hash, same] : by_hash) {
            if (same.size() == 1) {
                settled.push_back(std::move(units[same.front()]));
                continue;
            }
            for (auto& unit : compare_units(units, same)) settled.push_back(std::move(unit));
        }
        for (auto& unit : settled) {
            std::ranges::sort(unit.members);
            for (const std::size_t c : unit.members) {
                states_[c].settled = true;
                states_[c].content = unit.hash;
            }
        }
        return settled;
    }

    void add_units(const std::vector<std::size_t>& members, std::vector<Unit>& units) {
        if (members.empty()) return;
        const auto compared = compare(members);
        const std::size_t first = units.size();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (compared[i].kind < 0) continue;
            const std::size_t u = first + static_cast<std::size_t>(compared[i].kind);
            if (units.size() <= u) units.resize(u + 1);
            units[u].members.push_back(members[i]);
            units[u].hash = compared[i].content_hash;
        }
        // Kinds are numbered by first file, and a kind whose files all failed leaves a gap.
        units.erase(std::remove_if(units.begin() + static_cast<std::ptrdiff_t>(first), units.end(),
                                   [](const Unit& u) { return u.members.empty(); }),
                    units.end());
    }

    /// Units of one hash, compared through one file of each: one unit is the anchor, the
    /// others are read beside it (a few at a time); those identical to it join it, the rest
    /// are settled among themselves the same way. A file that cannot be read, or changed since
    /// the walk (the others' cached likeness was to its old content), leaves its unit.
    std::vector<Unit> compare_units(std::vector<Unit>& units, const std::vector<std::size_t>& same) {
        std::vector<Unit> out;
        std::deque<std::size_t> pending(same.begin(), same.end());
        const auto drop_first = [&](std::size_t u) {
            states_[units[u].members.front()].left_out = true;
            units[u].members.erase(units[u].members.begin());
        };
        while (!pending.empty()) {
            const std::size_t anchor = pending.front();
            pending.pop_front();
            if (units[anchor].members.empty()) continue;
            std::vector<std::size_t> different;
            bool anchor_failed = false;
            while (!pending.empty() && !anchor_failed) {
                std::vector<std::size_t> batch;
                while (!pending.empty() && batch.size() + 1 < side_by_side_max) {
                    if (!units[pending.front()].members.empty()) batch.push_back(pending.front());
                    pending.pop_front();
                }
                if (batch.empty()) break;
                std::vector<std::size_t> reps{units[anchor].members.front()};
                for (const std::size_t u : batch) reps.push_back(units[u].members.front());
                const auto compared = compare(reps);
                const auto usable = [&](std::size_t i) { return compared[i].kind >= 0 && compared[i].unchanged; };
                anchor_failed = !usable(0);
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    const std::size_t u = batch[i];
                    if (!usable(i + 1)) {
                        drop_first(u);
                        if (!units[u].members.empty()) pending.push_back(u);
                    } else if (!anchor_failed && compared[i + 1].kind == compared[0].kind) {
                        auto& joined = units[anchor].members;
                        joined.insert(joined.end(), units[u].members.begin(), units[u].members.end());
                        units[u].members.clear();
                    } else {
                        different.push_back(u);
                    }
                }
            }
            if (anchor_failed) {
                drop_first(anchor);
                if (!units[anchor].members.empty()) pending.push_front(anchor);
            } else {
                out.push_back(std::move(units[anchor]));
            }
            pending.insert(pending.end(), different.begin(), different.end());
        }
        return out;
    }

    /// Gives a unit of identical files its twins value: one its members already share when
    /// there is one, else a new one. A file alone keeps what it had.
    void name_twins(const Unit& unit) {
        std::uint64_t twins = 0;
        if (unit.members.size() >= 2) {
            for (const std::size_t c : unit.members) {
                if (const Learned* known = states_[c].cached; known != nullptr && known->twins != 0 && known->content == unit.hash) {
                    twins = known->twins;
                    break;
                }
            }
            while (twins == 0) twins = random_();
        } else if (const Learned* known = states_[unit.members.front()].cached; known != nullptr && known->content == unit.hash) {
            twins = known->twins;
        }
        for (const std::size_t c : unit.members) states_[c].twins = twins;
    }

    DupGroup keeper_ordered(const Unit& unit) const {
        std::vector<std::pair<bool, std::size_t>> keys(unit.members.size());
        std::vector<std::size_t> order(unit.members.size());
        for (std::size_t k = 0; k < unit.members.size(); ++k) {
            const auto& name = candidates_[unit.members[k]].name;
            keys[k] = {dup_marker(name), name.size()};
            order[k] = k;
        }
        std::ranges::stable_sort(order, {}, [&](std::size_t k) { return keys[k]; });
        DupGroup out;
        for (const std::size_t k : order) out.members.push_back(candidates_[unit.members[k]].index);
        return out;
    }

    /// Tells the cache what this pass learnt, for files that kept their key while read.
    void remember() {
        if (options_.cache == nullptr) return;
        for (std::size_t c = 0; c < candidates_.size(); ++c) {
            const State& state = states_[c];
            if (!candidates_[c].key || !(state.edges_read || state.settled)) continue;
            const auto& key = *candidates_[c].key;
            if (state.left_out || state.changed) {
                options_.cache->forget(key);
                continue;
            }
            Learned learned = state.cached != nullptr ? *state.cached : Learned{};
            if (state.edges_read) learned.edges = state.edges;
            if (state.settled) {
                learned.content = state.content;
                learned.twins = state.twins;
            }
            options_.cache->remember(key, candidates_[c].path, learned);
        }
    }

    const std::vector<DupCandidate>& candidates_;
    DupOptions options_;
    ReadCounts own_counts_;
    std::vector<State> states_;
    Scheduler scheduler_;
    std::mutex rotating_mutex_;
    std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace

std::vector<DupGroup> find_duplicates(const std::vector<DupCandidate>& candidates, const DupOptions& options) {
    return Pass(candidates, options).run();
}

}  // namespace media_organize
