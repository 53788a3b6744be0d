#include "media_organize/apply.hpp"

#include "media_organize/file_transfer.hpp"
#include "media_organize/free_name.hpp"
#include "media_organize/job_files.hpp"
#include "media_organize/path_text.hpp"
#include "media_organize/user_path.hpp"
#include "platform/trash.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace media_organize {
namespace {

using shared::Json;

void write_apply_job(const Json& job) { (void)write_json_file(apply_job_name, job); }

enum class Executed { move, copy };

/// Carries out one move or copy at the first free name for `wanted`; a name that turns out to
/// be taken when used (something appeared there after the check) is passed over for the next.
/// Returns the target actually used.
std::expected<std::filesystem::path, std::string> place(const std::filesystem::path& from, const std::filesystem::path& wanted,
                                                        Executed how) {
    FreeNameSearch names(wanted);
    std::string last_error = "no free name for the target";
    while (const auto target = names.next()) {
        TransferResult done;
        if (how == Executed::copy) {
            if (auto made = make_parent_dirs(*target); !made) return std::unexpected(made.error());
            done = copy_file_exclusive(from, *target);
        } else {
            done = move_file(from, *target);
        }
        if (done) return *target;
        if (!done.error().target_taken) return std::unexpected(done.error().text);
        last_error = done.error().text;
    }
    return std::unexpected(last_error);
}

}  // namespace

std::string op_text(const Json& op, const char* key) {
    if (!op.is_object()) return {};
    const auto it = op.find(key);
    return it != op.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::expected<Json, std::string> media_apply(const Json& args) {
    Json ops = Json::array();
    std::optional<std::filesystem::path> root;
    ApplyMode mode = ApplyMode::move;
    if (args.is_object()) {
        if (const auto it = args.find("ops"); it != args.end() && it->is_array()) ops = *it;
        if (const auto it = args.find("libraryRoot"); it != args.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            root = resolve_user_path(it->get_ref<const std::string&>()).value();
        }
        if (const auto it = args.find("mode"); it != args.end() && it->is_string() && *it == "copy") mode = ApplyMode::copy;
    }
    if (ops.empty()) return std::unexpected(std::string("no operations to apply"));
    const bool needs_root = std::ranges::any_of(ops, [](const Json& op) { return op_text(op, "action") != "trash"; });
    if (needs_root && !root) return std::unexpected(std::string("missing library root"));

    remove_file_quietly(apply_result_name);
    write_apply_job({{"state", "running"}, {"pct", 0}, {"message", "Organizing\u2026"}, {"done", 0}, {"total", ops.size()}});
    run_apply(ops, root ? shared::utf8_lossy(root->native()) : std::string(), mode);
    return Json{{"started", true}};
}

void run_apply(const Json& ops, const std::string& library_root, ApplyMode mode) {
    const std::size_t total = ops.size();
    std::size_t errors = 0, moved = 0, copied = 0, trashed = 0;
    Json undo_log = Json::array();
    for (std::size_t n = 1; n <= total; ++n) {
        const Json& op = ops[n - 1];
        const std::string action = op_text(op, "action");
        const std::string from = op_text(op, "from"), to = op_text(op, "to");
        const bool usable = !has_nul_byte(from) && (action == "trash" || (!has_nul_byte(to) && !has_nul_byte(library_root)));
        if (!usable) {
            ++errors;
        } else if (action == "trash") {
            if (platform::move_to_trash(from)) {
                undo_log.push_back({{"action", "trash"}, {"from", from}});
                ++trashed;
            } else {
                ++errors;  // only the count is reported
            }
        } else {
            const Executed how = action == "copy" || mode == ApplyMode::copy ? Executed::copy : Executed::move;
            const auto target = place(from, std::filesystem::path(library_root) / to, how);
            if (target) {
                undo_log.push_back({{"action", how == Executed::copy ? "copy" : "move"},
                                    {"from", from},
                                    {"to", shared::utf8_lossy(target->native())}});
                ++(how == Executed::copy ? copied : moved);
            } else {
                ++errors;
            }
        }
        if (n % 4 == 0 || n == total) {
            write_apply_job({{"state", "running"},
                             {"pct", percent(n, total)},
                             {"message", fmt::format("Organizing {} of {}\u2026", n, total)},
                             {"done", n},
                             {"total", total}});
        }
    }

    // A log that was not written cannot undo anything: the result must not offer an undo.
    const auto logged = write_json_file(undo_log_name, undo_log);
    if (!logged) {
        fmt::print(stderr, "[orvane-helper] undo log not written, this apply cannot be undone: {}\n", shared::utf8_lossy(logged.error()));
    }
    const auto result_path = temp_file(apply_result_name).value_or(std::filesystem::path());
    (void)write_json_file(apply_result_name, Json{{"total", total},
                                            {"errors", errors},
                                            {"moved", moved},
                                            {"copied", copied},
                                            {"trashed", trashed},
                                            {"libraryRoot", library_root},
                                            {"canUndo", logged && moved + copied > 0},
                                            {"trashedAny", trashed > 0}});
    write_apply_job({{"state", "done"},
                     {"pct", 100},
                     {"message", "Done"},
                     {"done", total},
                     {"total", total},
                     {"resultPath", shared::utf8_lossy(result_path.native())}});
}

std::expected<Json, std::string> media_apply_result() {
    return read_result_file(apply_result_name, "no apply result", "corrupt apply result");
}

Json media_apply_job() { return read_job(apply_job_name); }

}  // namespace media_organize
