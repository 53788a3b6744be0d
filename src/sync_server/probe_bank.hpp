#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sync_server {

/// One belief probe of the bank.
struct Probe {
    std::string id;
    std::string text;
    std::string category;
    std::uint32_t primary_dim = 0;
    std::string dim_name;
    std::string pair_id;
    std::string orientation;  ///< "canonical" or "inverted"
    std::string pair_partner_id;
    std::string frame_type;
    double expected_loading = 0;
    std::int32_t direction = 0;  ///< 1 canonical, -1 inverted
};

/// The bank's bytes as compiled into the executable (generated from data/probe_bank.json).
[[nodiscard]] std::string_view embedded_probe_bank_text() noexcept;

/// Reads a bank text (a `ProbeBankFile`: an object whose `probes` array is read, every other
/// member ignored). Every probe member is required: a missing one is "missing field `name`".
[[nodiscard]] std::expected<std::vector<Probe>, std::string> read_probe_bank(std::string_view text);

/// What the server says, and stops with, when the compiled-in bank cannot be read.
inline constexpr std::string_view malformed_bank_message = "embedded probe_bank.json is malformed — fix the JSON before building";

/// Position of each bank id in the bank; built once, as the bank never changes.
using ProbeIndex = std::unordered_map<std::string_view, std::size_t>;
[[nodiscard]] ProbeIndex index_probes(const std::vector<Probe>& probes);

/// Which probes of the bank some stored response names in `probe_id` (skipped answers count
/// as answered), kept up to date as responses arrive, so choosing the next probe costs the
/// same with 10 stored responses as with a million.
class AnsweredProbes {
public:
    explicit AnsweredProbes(std::size_t bank_size);

    /// Marks the probe at `position` answered.
    void mark(std::size_t position);

    /// The position of the probe to show next: uniformly among the unanswered probes, or
    /// among all once every one is answered. Uses a per-thread generator seeded by the
    /// operating system. The bank must not be empty.
    [[nodiscard]] std::size_t choose() const;

private:
    std::size_t bank_size_;
    std::vector<std::size_t> unanswered_;  ///< positions, in no particular order
    std::vector<std::size_t> slot_;        ///< where each position sits in `unanswered_`; npos once answered
};

}  // namespace sync_server
