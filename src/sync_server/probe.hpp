#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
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

}  // namespace sync_server
