#include "native_host/method_table.hpp"

#include "media_organize/apply.hpp"
#include "media_organize/inventory.hpp"
#include "media_organize/undo.hpp"
#include "native_host/system_methods.hpp"

#include <array>

namespace native_host {
namespace {

/// An operation that answers a JSON value or an error text, as a row's call.
OpResult reply(std::expected<Json, std::string> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return Reply(std::move(*outcome));
}

constexpr std::array rows{
    MethodRow{"ping", [](const Json&) -> OpResult { return ping(); }},
    MethodRow{"runAgent", [](const Json&) -> OpResult { return std::unexpected(std::string("runAgent: not implemented yet")); },
              OnError::as_is},
    MethodRow{"mediaInventory", [](const Json& args) { return reply(media_organize::media_inventory(args)); }},
    MethodRow{"mediaInventoryJob", [](const Json&) -> OpResult { return Reply(media_organize::media_inventory_job()); }},
    MethodRow{"mediaInventoryResult", [](const Json&) { return reply(media_organize::media_inventory_result()); }},
    MethodRow{"mediaApply", [](const Json& args) { return reply(media_organize::media_apply(args)); }},
    MethodRow{"mediaApplyJob", [](const Json&) -> OpResult { return Reply(media_organize::media_apply_job()); }},
    MethodRow{"mediaApplyResult", [](const Json&) { return reply(media_organize::media_apply_result()); }},
    MethodRow{"mediaUndo", [](const Json&) { return reply(media_organize::media_undo()); }},
};

}  // namespace

std::span<const MethodRow> method_table() noexcept { return rows; }

}  // namespace native_host
