#include "media_organize/apply.hpp"

#include "media_organize/file_transfer.hpp"
#include "media_organize/free_name.hpp"
#include "media_organize/hash_cache.hpp"
#include "media_organize/job_files.hpp"
#include "media_organize/path_text.hpp"
#include "media_organize/undo_journal.hpp"
#include "platform/trash.hpp"
#include "shared/text.hpp"
#include "shared/diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace media_organize {
namespace {

using shared::Json;

constexpr auto journal_flush_interval = std::chrono::milliseconds(200);

void write_apply_job(const Json& job) { (void)write_json_file(apply_job_name, job); }

enum class Executed { move, copy };

std::string_view action_name(Executed how) { return how == Executed::copy ? "copy" : "move"; }

/// Why the run stopped early: an operation that cannot be recorded in the undo log is not
/// carried out.
struct JournalFailure {
    std::string text;
};

/// Carries out one move or copy at the first free name for `wanted`; a name that turns out to
/// be taken when used (something appeared there after the check) is passed over for the next.
/// Each attempt is recorded in the journal before it is made (with what the file there will
/// be, for a move) and settled afterwards with what the target now holds, or taken back when
/// nothing happened. Returns the target actually used.
std::expected<std::filesystem::path, std::string> place(const std::string& from, const std::filesystem::path& wanted, Executed how,
                                                        UndoJournal& journal, std::optional<JournalFailure>& broken, HashCache& cache) {
    FreeNameSearch names(wanted);
    std::string last_error = "no free name for the target";
    while (const auto target = names.next()) {
        Json entry{{"action", action_name(how)}, {"from", from}, {"to", shared::utf8_lossy(target->native())}};
        Json pending = entry;
        pending["pending"] = true;
        // A rename keeps the file as it is: a move that happened and was not settled is
        // recognised by the source's identity at the target.
        if (const auto source = identity_at(from); how == Executed::move && source) pending["file"] = to_json(*source);
        if (auto recorded = journal.record(pending); !recorded) {
            broken = JournalFailure{recorded.error()};
            return std::unexpected(recorded.error());
        }
        const auto key_before = how == Executed::move ? file_key_at(from) : std::nullopt;
        TransferResult done;
        if (how == Executed::copy) {
            if (auto made = make_parent_dirs(*target); !made)
                done = std::unexpected(TransferError{made.error(), false});
            else
                done = copy_file_exclusive(from, *target);
        } else {
            done = move_file(from, *target);
        }
        if (done) {
            if (const auto made = identity_at(*target)) entry["file"] = to_json(*made);
            // A renamed file keeps its content: what the duplicate pass learnt about it follows
            // it to its new name, so the organised library is not read again.
            if (const auto key_after = key_before ? file_key_at(*target) : std::nullopt) {
                (void)cache.follow_rename(*key_before, *key_after, target->native());
            }
            if (auto settled = journal.replace_last(entry); !settled) broken = JournalFailure{settled.error()};
            return *target;
        }
        if (auto dropped = journal.drop_last(); !dropped) {
            broken = JournalFailure{dropped.error()};
            return std::unexpected(dropped.error());
        }
        if (!done.error().target_taken) return std::unexpected(done.error().text);
        last_error = done.error().text;
    }
    return std::unexpected(last_error);
}

/// Whether two paths name the same file (the same object, not merely equal content).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto first = identity_at(a), second = identity_at(b);
    return first && second && first->device == second->device && first->inode == second->inode;
}

}  // namespace

std::string op_text(const Json& op, const char* key) {
    const std::string* text = shared::text_member(op, key);
    return text != nullptr ? *text : std::string();
}

std::expected<Json, std::string> media_apply(const ApplyPlan& plan) {
    const auto& ops = plan.ops;
    const ApplyMode mode = plan.mode;
    std::optional<std::filesystem::path> root;
    if (plan.library_root && !plan.library_root->empty()) root = resolve_user_path(*plan.library_root).value();
    if (ops.empty()) return std::unexpected(std::string("no operations to apply"));
    const bool needs_root = std::ranges::any_of(ops, [](const PlanOp& op) { return op.action != PlanAction::trash; });
    if (needs_root && !root) return std::unexpected(std::string("missing library root"));

    // Nothing is moved that could not be undone: without a log the plan is refused whole.
    auto journal = UndoJournal::start();
    if (!journal) return std::unexpected(fmt::format("cannot keep an undo log: {}", journal.error()));
    remove_file_quietly(apply_result_name);
    write_apply_job(running_job({{"state", "running"}, {"pct", 0}, {"message", "Organizing\u2026"}, {"done", 0}, {"total", ops.size()}}));
    run_apply(ops, root ? shared::utf8_lossy(root->native()) : std::string(), mode, *journal);
    return Json{{"started", true}};
}

void run_apply(std::span<const PlanOp> ops, const std::string& library_root, ApplyMode mode, UndoJournal& journal) {
    const std::size_t total = ops.size();
    std::size_t errors = 0, moved = 0, copied = 0, trashed = 0, undoable = 0;
    std::optional<JournalFailure> broken;
    auto cache = HashCache::load(hash_cache_file());
    // Every entry is written before its operation, so it outlives this process being killed at
    // any point. Against a power loss the log is flushed too, but at most every
    // `journal_flush_interval` and at the end: a flush costs milliseconds, and flushing at
    // every progress step made a 5,000-file apply eleven times slower.
    auto last_flush = std::chrono::steady_clock::now();
    const auto settle = [&](bool at_end) {
        const auto now = std::chrono::steady_clock::now();
        if (!at_end && now - last_flush < journal_flush_interval) return;
        last_flush = now;
        if (auto synced = journal.sync(); !synced && !broken) broken = JournalFailure{synced.error()};
    };
    for (std::size_t n = 1; n <= total; ++n) {
        const PlanOp& op = ops[n - 1];
        const std::string& from = op.from;
        const std::string& to = op.to;
        const bool trash = op.action == PlanAction::trash;
        const bool usable = !has_nul_byte(from) && (trash || (!has_nul_byte(to) && !has_nul_byte(library_root)));
        if (broken || !usable) {
            ++errors;
        } else if (trash) {
            if (platform::move_to_trash(from)) {
                // Trashed files are not brought back by an undo: the entry only counts them.
                if (auto recorded = journal.record({{"action", "trash"}, {"from", from}}); !recorded)
                    broken = JournalFailure{recorded.error()};
                ++trashed;
            } else {
                ++errors;  // only the count is reported
            }
        } else {
            const Executed how = op.action == PlanAction::copy || mode == ApplyMode::copy ? Executed::copy : Executed::move;
            const auto wanted = std::filesystem::path(library_root) / to;
            if (how == Executed::move && same_file(from, wanted)) {
                // Already in its place (an organized library organized again): moving it would
                // only rename it to a free name. Done, with nothing to undo.
                ++moved;
            } else if (place(from, wanted, how, journal, broken, cache)) {
                ++(how == Executed::copy ? copied : moved);
                ++undoable;
            } else {
                ++errors;
            }
        }
        if (n % 4 == 0 || n == total) {
            settle(false);
            write_apply_job(running_job({{"state", "running"},
                                         {"pct", percent(n, total)},
                                         {"message", fmt::format("Organizing {} of {}\u2026", n, total)},
                                         {"done", n},
                                         {"total", total}}));
        }
    }
    settle(true);
    if (auto saved = cache.save(); !saved) shared::diagnostic("media hash cache not saved: {}", saved.error());
    if (broken) {
        shared::diagnostic("undo log not written, the apply stopped and cannot be undone in full: {}", broken->text);
    }

    const auto result_path = temp_file(apply_result_name).value_or(std::filesystem::path());
    (void)write_json_file(apply_result_name, Json{{"total", total},
                                                  {"errors", errors},
                                                  {"moved", moved},
                                                  {"copied", copied},
                                                  {"trashed", trashed},
                                                  {"libraryRoot", library_root},
                                                  {"canUndo", !broken && undoable > 0},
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
