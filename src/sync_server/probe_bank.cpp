/*
 * Parses the bank JSON into Probe values, and also holds the id index and the answered-probe
 * tracker. read_probe_bank parses the text and requires a root object with a `probes` array. It
 * reads each element through read_probe and stops at the first probe that fails. read_probe feeds
 * every required member through MemberReader, which keeps only the first error and turns later
 * takes into no-ops. The reported error therefore names the first missing or mistyped member in
 * the order of the take calls.
 */
#include "sync_server/probe_bank.hpp"

#include "shared/json/json.hpp"
#include "shared/json/typed.hpp"

#include <fmt/format.h>

#include <random>

namespace sync_server {
namespace {

using shared::Json;

/// Reads the required members of one probe object in turn; the first failure is kept and
/// names the probe's place.
class MemberReader {
public:
    MemberReader(Json& object, std::size_t index) : object_(object), index_(index) {}

    template <typename T, typename Reader>
    void take(std::string_view name, T& out, Reader read) {
        // Once an error is held, later members are not even looked up.
        if (!error_.empty()) return;
        const auto found = object_.find(name);
        if (found == object_.end()) {
            error_ = fmt::format("probes[{}]: missing field `{}`", index_, name);
            return;
        }
        // The member's value is handed over as an rvalue, so a reader may move its contents out
        // instead of copying; this is why the object is held by non-const reference.
        auto value = read(std::move(*found));
        if (!value) {
            error_ = fmt::format("probes[{}].{}: {}", index_, name, value.error());
            return;
        }
        // `out` is only assigned on success; after a failure the field keeps its default.
        out = std::move(*value);
    }

    [[nodiscard]] const std::string& error() const { return error_; }

private:
    Json& object_;
    std::size_t index_;
    std::string error_;
};

std::expected<Probe, std::string> read_probe(Json& object, std::size_t index) {
    if (!object.is_object()) {
        // An element that is not an object fails at once, worded as `probes[3]: ` followed by the
        // invalid-type text for struct Probe.
        return std::unexpected(fmt::format("probes[{}]: {}", index, shared::invalid_type(object, "struct Probe")));
    }
    const auto text = [](Json&& v) { return shared::read_text(std::move(v)); };
    const auto u32 = [](Json&& v) { return shared::read_u32(v); };
    const auto i32 = [](Json&& v) { return shared::read_i32(v); };
    const auto f64 = [](Json&& v) { return shared::read_f64(v); };
    Probe p;
    MemberReader members(object, index);
    members.take("id", p.id, text);
    members.take("text", p.text, text);
    members.take("category", p.category, text);
    members.take("primary_dim", p.primary_dim, u32);
    members.take("dim_name", p.dim_name, text);
    members.take("pair_id", p.pair_id, text);
    members.take("orientation", p.orientation, text);
    members.take("pair_partner_id", p.pair_partner_id, text);
    members.take("frame_type", p.frame_type, text);
    members.take("expected_loading", p.expected_loading, f64);
    members.take("direction", p.direction, i32);
    // Any failure throws away the partly filled probe.
    if (!members.error().empty()) return std::unexpected(members.error());
    return p;
}

// Marks an answered position in slot_; no real slot reaches the largest size_t.
constexpr std::size_t answered = static_cast<std::size_t>(-1);

std::size_t uniform_below(std::size_t n) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

}  // namespace

std::expected<std::vector<Probe>, std::string> read_probe_bank(std::string_view text) {
    auto root = shared::parse_json(text);
    if (!root) return std::unexpected(root.error());
    if (!root->is_object()) return std::unexpected(shared::invalid_type(*root, "struct ProbeBankFile"));
    const auto probes = root->find("probes");
    // Errors at the root carry no path prefix; errors below it start with `probes`.
    if (probes == root->end()) return std::unexpected(std::string("missing field `probes`"));
    if (!probes->is_array()) return std::unexpected("probes: " + shared::invalid_type(*probes, "a sequence"));
    std::vector<Probe> out;
    out.reserve(probes->size());
    for (std::size_t i = 0; i < probes->size(); ++i) {
        // `probes` is a const iterator over mutable JSON, so each element can be passed on for
        // read_probe to move members out of.
        auto probe = read_probe((*probes)[i], i);
        // One bad probe rejects the whole bank; no partial vector is returned.
        if (!probe) return std::unexpected(probe.error());
        out.push_back(std::move(*probe));
    }
    return out;
}

ProbeIndex index_probes(const std::vector<Probe>& probes) {
    ProbeIndex index;
    // For a duplicate id, emplace keeps the first position. The keys point into the probes'
    // strings, so the vector must outlive the index.
    for (std::size_t i = 0; i < probes.size(); ++i) index.emplace(probes[i].id, i);
    return index;
}

AnsweredProbes::AnsweredProbes(std::size_t bank_size) : bank_size_(bank_size), slot_(bank_size) {
    for (std::size_t i = 0; i < bank_size; ++i) {
        unanswered_.push_back(i);
        slot_[i] = i;
    }
}

void AnsweredProbes::mark(std::size_t position) {
    const std::size_t slot = slot_[position];
    // A position already answered is left alone, so marking twice is harmless.
    if (slot == answered) return;
    // The last unanswered position takes the freed slot.
    const std::size_t moved = unanswered_.back();
    // The last unanswered position fills the freed slot, and its entry in slot_ is updated to
    // match, keeping the two tables consistent.
    unanswered_[slot] = moved;
    slot_[moved] = slot;
    unanswered_.pop_back();
    slot_[position] = answered;
}

std::size_t AnsweredProbes::choose() const {
    // Every probe answered: the bank starts over.
    if (unanswered_.empty()) return uniform_below(bank_size_);
    return unanswered_[uniform_below(unanswered_.size())];
}

}  // namespace sync_server
