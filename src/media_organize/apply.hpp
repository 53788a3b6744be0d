#pragma once

#include "media_organize/undo_journal.hpp"
#include "shared/json/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace media_organize {

/// How the operations of a plan that are not trash operations are carried out.
enum class ApplyMode { move, copy };

/// What one operation does: a move (unless the plan's mode makes it a copy), a copy, or a
/// move to the Trash.
enum class PlanAction { move, copy, trash };

/// One operation of a plan.
struct PlanOp {
    PlanAction action = PlanAction::move;
    std::string from;  ///< the file's path
    std::string to;    ///< where it goes, below the library root (not used by trash)
};

/// A plan as the extension sends it.
struct ApplyPlan {
    std::vector<PlanOp> ops;                  ///< in order
    std::optional<std::string> library_root;  ///< where moves and copies go (may begin with "~")
    ApplyMode mode = ApplyMode::move;
};

/// "mediaApply": checks the plan, carries it out to the end and answers {"started": true}. Errors: "no operations to apply", "missing library
/// root", "cannot keep an undo log: {}" (nothing is done without one). Progress goes to the
/// apply job file, the outcome to the result file; the undo log is written as the run goes.
[[nodiscard]] std::expected<shared::Json, std::string> media_apply(const ApplyPlan& plan);

/// Executes the operations in order, each recorded in `journal` before it is carried out; a
/// failed operation is counted and the run goes on, but once the journal cannot be written no
/// further operation is carried out. Writes the result file and the final job state.
void run_apply(std::span<const PlanOp> ops, const std::string& library_root, ApplyMode mode, UndoJournal& journal);

/// "mediaApplyResult": the last finished run's result.
[[nodiscard]] std::expected<shared::Json, std::string> media_apply_result();

/// "mediaApplyJob": the apply job file's state.
[[nodiscard]] shared::Json media_apply_job();

}  // namespace media_organize
