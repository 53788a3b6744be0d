#include "sync_server/next_probe.hpp"

#include <random>

namespace sync_server {
namespace {

std::size_t uniform_below(std::size_t n) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

}  // namespace

ProbeIndex index_probes(const std::vector<Probe>& probes) {
    ProbeIndex index;
    for (std::size_t i = 0; i < probes.size(); ++i) index.emplace(probes[i].id, i);
    return index;
}

std::size_t choose_next_probe(const std::vector<Probe>& probes, const ProbeIndex& index,
                              const std::vector<Response>& responses) {
    // The answered set is built afresh on every call: one pass over the stored responses,
    // which ends early once every probe is found answered.
    std::vector<bool> answered(probes.size(), false);
    std::size_t unanswered = probes.size();
    for (const auto& r : responses) {
        if (unanswered == 0) break;
        if (!r.probe_id) continue;
        const auto found = index.find(*r.probe_id);
        if (found != index.end() && !answered[found->second]) {
            answered[found->second] = true;
            --unanswered;
        }
    }
    // Every probe answered: the bank starts over.
    if (unanswered == 0) return uniform_below(probes.size());
    std::size_t skip = uniform_below(unanswered);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (answered[i]) continue;
        if (skip == 0) return i;
        --skip;
    }
    return 0;  // not reached: `skip` is below the number of unanswered probes
}

}  // namespace sync_server
