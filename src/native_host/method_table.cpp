#include "native_host/method_table.hpp"

#include "brain_store/brain_store.hpp"
#include "desktop_cleanup/run_cleanup.hpp"
#include "file_ops/file_ops.hpp"
#include "media_organize/apply.hpp"
#include "media_organize/inventory.hpp"
#include "media_organize/pick_folder.hpp"
#include "media_organize/undo.hpp"
#include "native_host/args.hpp"
#include "native_host/ollama_methods.hpp"
#include "native_host/ollama_pull.hpp"
#include "native_host/system_methods.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace native_host {
namespace {

/// An operation that answers a JSON value or an error text, as a row's call.
OpResult reply(std::expected<Json, std::string> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return Reply(std::move(*outcome));
}

/// Brain store operations answer with the store file's own bytes, passed on untouched, and
/// leave the index job for the bridge loop to run once the reply is out. An error carries no
/// job: one left by a read that failed all the same (a pull past the browser's limit) is run
/// at once, so that the next read still finds an index.
OpResult raw_json(brain_store::WithIndexJob<brain_store::JsonText> done) {
    if (!done.result) {
        done.index_job.run();
        return std::unexpected(std::move(done.result.error()));
    }
    return RawJson{std::move(*done.result), [job = std::move(done.index_job)]() mutable { job.run(); }};
}

/// `args.store`, a text naming a syncable store.
std::expected<std::string_view, std::string> syncable_store_arg(const Json& args) {
    const auto store = text_arg(args, "store");
    if (!store) return std::unexpected(std::string("missing args.store"));
    if (auto syncable = brain_store::check_syncable(*store); !syncable) return std::unexpected(syncable.error());
    return *store;
}

OpResult brain_status(const Json&) { return raw_json(brain_store::status()); }

OpResult brain_keys(const Json& args) {
    const auto store = syncable_store_arg(args);
    if (!store) return std::unexpected(store.error());
    return raw_json(brain_store::keys(*store));
}

OpResult brain_pull(const Json& args) {
    const auto store = syncable_store_arg(args);
    if (!store) return std::unexpected(store.error());
    const Json* keys = shared::member(args, "keys");
    if (keys == nullptr || !keys->is_array()) return std::unexpected(std::string("missing args.keys"));
    // Elements that are not texts name no row: skipped, as keys the store lacks are.
    std::vector<std::string_view> wanted;
    wanted.reserve(keys->size());
    for (const auto& key : *keys) {
        if (key.is_string()) wanted.emplace_back(key.get_ref<const std::string&>());
    }
    return raw_json(brain_store::pull(*store, wanted));
}

OpResult brain_push(const Json& args) {
    const Json* stores = shared::member(args, "stores");
    if (stores == nullptr || !stores->is_object()) return std::unexpected(std::string("missing args.stores"));
    // Only arrays carry rows; any other value under a store's name is ignored.
    std::vector<brain_store::StoreRows> pushed;
    for (auto it = stores->begin(); it != stores->end(); ++it) {
        if (it->is_array()) pushed.push_back({it.key(), it->get_ref<const Json::array_t&>()});
    }
    return raw_json(brain_store::push(pushed));
}

/// "fileOps": `action` picks the operation; each error in the order the extension has always
/// seen them (the action, then its paths, then the page).
OpResult file_operation(const Json& args) {
    const auto action = required_text_arg(args, "action");
    if (!action) return std::unexpected(action.error());
    if (*action == "info") {
        const auto path = required_text_arg(args, "path");
        if (!path) return std::unexpected(path.error());
        return reply(file_ops::info(*path));
    }
    if (*action == "move") {
        const auto from = required_text_arg(args, "from");
        if (!from) return std::unexpected(from.error());
        const auto to = required_text_arg(args, "to");
        if (!to) return std::unexpected(to.error());
        return reply(file_ops::move(*from, *to));
    }
    if (*action != "list" && *action != "mkdir" && *action != "delete") {
        return std::unexpected(fmt::format("Unknown fileOps action: {}", *action));
    }
    const auto path = required_text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    if (*action == "list") {
        const auto page = page_arg(args);
        if (!page) return std::unexpected(page.error());
        return reply(file_ops::list(*path, *page));
    }
    if (*action == "mkdir") return reply(file_ops::mkdir(*path));
    return reply(file_ops::trash(*path));
}

/// The plan of "mediaApply" in the module's terms. An operation's members that are not texts
/// read as empty texts, and an action other than "trash" or "copy" (an operation that is no
/// object has none) is a move: the plan is checked, and its operations fail, in the module.
media_organize::ApplyPlan apply_plan(const Json& args) {
    using media_organize::PlanAction;
    media_organize::ApplyPlan plan;
    if (const Json* ops = shared::member(args, "ops"); ops != nullptr && ops->is_array()) {
        plan.ops.reserve(ops->size());
        for (const Json& op : *ops) {
            const auto action = text_arg(op, "action");
            plan.ops.push_back({action == "trash"  ? PlanAction::trash
                                : action == "copy" ? PlanAction::copy
                                                   : PlanAction::move,
                                std::string(text_arg(op, "from").value_or("")), std::string(text_arg(op, "to").value_or(""))});
        }
    }
    if (const auto root = text_arg(args, "libraryRoot")) plan.library_root = std::string(*root);
    if (text_arg(args, "mode") == "copy") plan.mode = media_organize::ApplyMode::copy;
    return plan;
}

constexpr std::array rows{
    MethodRow{"ping", [](const Json&) -> OpResult { return ping(); }},
    MethodRow{"systemInfo", [](const Json&) -> OpResult { return system_info(); }},
    MethodRow{"listApps", [](const Json&) -> OpResult { return list_apps(); }},
    MethodRow{"launchApp", [](const Json& args) -> OpResult { return launch_app(text_arg(args, "target")); }},
    MethodRow{"getAppIcon", [](const Json& args) -> OpResult { return get_app_icon(text_arg(args, "target")); }},
    MethodRow{"pickFolder", [](const Json& args) { return reply(media_organize::pick_folder(text_arg(args, "title"))); }},
    MethodRow{"runAgent", [](const Json&) -> OpResult { return std::unexpected(std::string("runAgent: not implemented yet")); },
              OnError::as_is},
    MethodRow{"fileOps", file_operation},
    MethodRow{"cleanupDesktop",
              [](const Json& args) -> OpResult {
                  using desktop_cleanup::DryRun;
                  return desktop_cleanup::run_cleanup(bool_arg(args, "dryRun", false) ? DryRun::yes : DryRun::no);
              }},
    MethodRow{"ollamaStatus", [](const Json&) -> OpResult { return ollama_status(); }},
    MethodRow{"ollamaEnsure", [](const Json&) -> OpResult { return ollama_ensure(); }},
    MethodRow{"ollamaTags", [](const Json&) { return reply(ollama_tags()); }},
    MethodRow{"ollamaGenerate",
              [](const Json& args) -> OpResult { return ollama_generate(text_arg(args, "model"), text_arg(args, "prompt")); }},
    MethodRow{"ollamaEmbed", [](const Json& args) -> OpResult { return ollama_embed(text_arg(args, "model"), text_arg(args, "prompt")); }},
    MethodRow{"ollamaPull", [](const Json& args) -> OpResult { return ollama_pull(text_arg(args, "model")); }},
    MethodRow{"ollamaJob", [](const Json&) -> OpResult { return ollama_job(); }},
    MethodRow{"brainStatus", brain_status},
    MethodRow{"brainKeys", brain_keys},
    MethodRow{"brainPull", brain_pull},
    MethodRow{"brainPush", brain_push},
    MethodRow{"mediaInventory",
              [](const Json& args) {
                  const auto path = text_arg(args, "path").value_or("");
                  return reply(media_organize::media_inventory(path, media_organize::file_limit(number_arg(args, "max"))));
              }},
    MethodRow{"mediaInventoryJob", [](const Json&) -> OpResult { return Reply(media_organize::media_inventory_job()); }},
    MethodRow{"mediaInventoryResult",
              [](const Json& args) -> OpResult {
                  const auto page = page_arg(args);
                  if (!page) return std::unexpected(page.error());
                  return reply(media_organize::media_inventory_result(*page));
              }},
    MethodRow{"mediaApply", [](const Json& args) { return reply(media_organize::media_apply(apply_plan(args))); }},
    MethodRow{"mediaApplyJob", [](const Json&) -> OpResult { return Reply(media_organize::media_apply_job()); }},
    MethodRow{"mediaApplyResult", [](const Json&) { return reply(media_organize::media_apply_result()); }},
    MethodRow{"mediaUndo", [](const Json&) { return reply(media_organize::media_undo()); }},
};

}  // namespace

std::span<const MethodRow> method_table() noexcept { return rows; }

Response dispatch(Request request) {
    const auto table = method_table();
    const auto row = std::ranges::find(table, std::string_view(request.method), &MethodRow::name);
    if (row == table.end()) return Response::failure(fmt::format("Unknown method: {}", request.method), request.id);

    OpResult outcome = [&]() -> OpResult {
        try {
            return row->call(request.args);
        } catch (const std::exception& ex) {
            // An operation bug must not take the bridge down; report it like any failure.
            return std::unexpected(fmt::format("internal error: {}", ex.what()));
        }
    }();
    if (outcome) return Response::success(std::move(*outcome), request.id);
    if (row->on_error == OnError::as_is) return Response::failure(std::move(outcome.error()), request.id);
    return Response::failure(fmt::format("{} failed: {}", request.method, outcome.error()), request.id);
}

}  // namespace native_host
