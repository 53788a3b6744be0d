#pragma once

#include "shared/fd.hpp"
#include "shared/json/json.hpp"

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace media_organize {

/// What tells one file from another that later takes its name: the undo of an apply acts only
/// on the very file the apply moved or made, unchanged since.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of whatever is at `path` (a link itself, not its target); nothing when there
/// is nothing.
[[nodiscard]] std::optional<FileIdentity> identity_at(const std::filesystem::path& path);

/// An identity as an undo entry holds it ({"dev", "ino", "size", "mtime", "mtimeNs"}), and back.
[[nodiscard]] shared::Json to_json(const FileIdentity& identity);
[[nodiscard]] std::optional<FileIdentity> identity_from_json(const shared::Json& value);

/// The undo log of the apply that is running, kept as a journal: an entry is written before
/// its operation runs (marked pending) and settled when the operation has happened, so a run
/// that is killed at any point leaves a log of exactly what it did. The file stays a JSON
/// array, one entry a line:
///
///     [
///     {"action":"move",...}
///     ,{"action":"copy",...}
///     ]
///
/// Entries are written in place at the end; an interrupted write can only spoil the last line,
/// which `read_undo_entries` then leaves out.
class UndoJournal {
public:
    /// Starts an empty log, replacing the previous apply's; the error says why it cannot be kept.
    [[nodiscard]] static std::expected<UndoJournal, std::string> start();

    /// Appends an entry.
    [[nodiscard]] std::expected<void, std::string> record(const shared::Json& entry);
    /// Replaces the entry appended last.
    [[nodiscard]] std::expected<void, std::string> replace_last(const shared::Json& entry);
    /// Takes the entry appended last back out (its operation did not happen).
    [[nodiscard]] std::expected<void, std::string> drop_last();
    /// Flushes the log to stable storage: what is reported done must survive a power loss.
    [[nodiscard]] std::expected<void, std::string> sync();

private:
    explicit UndoJournal(shared::UniqueFd fd) : fd_(std::move(fd)) {}
    [[nodiscard]] std::expected<void, std::string> write_tail(off_t at, std::string_view line);

    shared::UniqueFd fd_;
    off_t end_ = 0;          ///< where the closing "]" line starts
    off_t last_start_ = 0;   ///< where the last entry's line starts
    std::size_t count_ = 0;  ///< entries in the log
};

/// The entries of an undo log: a whole JSON array, or the readable lines of a journal whose
/// last line was cut short. Nothing when the text is neither.
[[nodiscard]] std::optional<shared::Json> read_undo_entries(std::string_view text);

}  // namespace media_organize
