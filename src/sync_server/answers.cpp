#include "sync_server/answers.hpp"

#include "shared/json/json.hpp"
#include "shared/time.hpp"
#include "shared/version.hpp"

#include <fmt/format.h>

#include <chrono>

namespace sync_server {
namespace {

using shared::Json;

std::string now_rfc3339() { return shared::rfc3339_offset(shared::to_unix_time(std::chrono::system_clock::now())); }

std::string compact(const Json& value) {
    // Only invalid UTF-8 could make this fail, and every text here came through the strict reader.
    return shared::dump_compact(value).value_or("null");
}

Json probe_object(const Probe& p) {
    return Json{{"id", p.id},
                {"text", p.text},
                {"category", p.category},
                {"primary_dim", p.primary_dim},
                {"dim_name", p.dim_name},
                {"pair_id", p.pair_id},
                {"orientation", p.orientation},
                {"pair_partner_id", p.pair_partner_id},
                {"frame_type", p.frame_type},
                {"expected_loading", p.expected_loading},
                {"direction", p.direction}};
}

}  // namespace

// The status answers every poll of the extension: it is written straight from a fixed
// template (members already in ascending order; the timestamp needs no escaping).
std::string status_body(std::size_t probe_count, std::size_t response_count) {
    return fmt::format(R"({{"ok":true,"paired":true,"probeCount":{},"responseCount":{},"timestamp":"{}","version":"{}"}})", probe_count,
                       response_count, now_rfc3339(), shared::version_text);
}

std::string next_probe_body(const Probe& p) {
    const Json v2{{"pair_id", p.pair_id},
                  {"pair_partner_id", p.pair_partner_id},
                  {"orientation", p.orientation},
                  {"primary_dim", p.primary_dim},
                  {"dim_name", p.dim_name},
                  {"frame_type", p.frame_type},
                  {"expected_loading", p.expected_loading},
                  {"direction", p.direction}};
    return compact(
        Json{{"probe", {{"id", p.id}, {"text", p.text}, {"category", p.category}, {"primary_dim", p.primary_dim}, {"probeV2", v2}}}});
}

std::string empty_bank_body() { return compact(Json{{"probe", nullptr}, {"reason", "empty probe bank"}}); }

std::string probe_list_body(const std::vector<Probe>& probes) {
    Json list = Json::array();
    for (const auto& p : probes) list.push_back(probe_object(p));
    return compact(Json{{"probes", std::move(list)}});
}

std::string sync_summary_body(std::size_t added) {
    return compact(
        Json{{"success", true}, {"added", added}, {"returned", Json::array()}, {"probes", Json::array()}, {"timestamp", now_rfc3339()}});
}

std::string other_user_body(PeerRefusal why) {
    const std::string_view text =
        why == PeerRefusal::another_user
            ? "The helper on this port belongs to another user of this computer: it answers only the programs of its own "
              "user. Nothing was read or stored."
            : "The helper on this port answers only the programs of its own user, and the system does not tell whose this "
              "connection is. Nothing was read or stored.";
    return compact(Json{{"error", text}, {"ok", false}, {"version", shared::version_text}});
}

}  // namespace sync_server
