/*
 * Keeps the running apply's undo log as a JSON array that is rewritten in place, one entry per
 * line. `start` writes "[\n]\n" and syncs it. `record` overwrites the closing line with a new
 * entry followed by a fresh closing line. `replace_last` and `drop_last` rewrite from where the
 * last entry starts. `end_`, `last_start_` and `count_` track that layout between calls, so
 * `replace_last` and `drop_last` need an earlier `record`. `read_undo_entries` takes a whole array
 * or saves the readable lines of a log that was cut short.
 */
#include "media_organize/undo_journal.hpp"

#include "media_organize/job_files.hpp"
#include "platform/file_calls.hpp"
#include "shared/files.hpp"
#include "shared/private_file.hpp"
#include "shared/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace media_organize {
namespace {

using shared::Json;

// The file is always this opening line, then the entries, then the closing line, so the closing
// line starts at offset 2 while the log is empty.
constexpr std::string_view journal_head = "[\n";
constexpr std::string_view journal_tail = "]\n";

// Loops until every byte is written at `at`, retrying on EINTR and after short writes. If 10 bytes
// go out as 6 and then 4, the second call writes at `at` + 6.
std::expected<void, std::string> pwrite_all(int fd, std::string_view bytes, off_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(shared::errno_description(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return {};
}

}  // namespace

// lstat identifies a link itself, not its target; any failure, including a missing file, gives no
// identity.
std::optional<FileIdentity> identity_at(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    const auto modified = platform::modification_time(info);
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size), modified.seconds, static_cast<std::int64_t>(modified.nanos)};
}

Json to_json(const FileIdentity& identity) {
    return Json{{"dev", identity.device},
                {"ino", identity.inode},
                {"size", identity.size},
                {"mtime", identity.mtime_seconds},
                {"mtimeNs", identity.mtime_nanoseconds}};
}

// If any one of the five members cannot be read as an integer of its type, the whole identity is
// refused.
std::optional<FileIdentity> identity_from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto dev = shared::integer_member<std::uint64_t>(value, "dev");
    const auto ino = shared::integer_member<std::uint64_t>(value, "ino");
    const auto size = shared::integer_member<std::uint64_t>(value, "size");
    const auto seconds = shared::integer_member<std::int64_t>(value, "mtime");
    const auto nanoseconds = shared::integer_member<std::int64_t>(value, "mtimeNs");
    if (!dev || !ino || !size || !seconds || !nanoseconds) return std::nullopt;
    return FileIdentity{*dev, *ino, *size, *seconds, *nanoseconds};
}

std::expected<UndoJournal, std::string> UndoJournal::start() {
    const auto path = temp_file(undo_log_name);
    if (!path) return std::unexpected(path.error());
    auto fd = shared::open_for_rewrite_nofollow(*path);
    if (!fd) return std::unexpected(fd.error());
    UndoJournal journal(std::move(*fd));
    // Offset 2 is just past "[\n", where the closing line starts.
    journal.end_ = static_cast<off_t>(journal_head.size());
    // An empty log already parses as an empty array, so a run killed before its first entry still
    // leaves a readable log.
    if (auto written = pwrite_all(journal.fd_.get(), std::string(journal_head) + std::string(journal_tail), 0); !written) {
        return std::unexpected(written.error());
    }
    if (auto synced = journal.sync(); !synced) return std::unexpected(synced.error());
    return journal;
}

std::expected<void, std::string> UndoJournal::write_tail(off_t at, std::string_view line) {
    // Writes the line and then the closing line at `at`. A 20-byte first entry written at 2 puts
    // "]\n" at 22, and `end_` becomes 22.
    if (auto written = pwrite_all(fd_.get(), std::string(line) + std::string(journal_tail), at); !written) return written;
    const off_t new_end = at + static_cast<off_t>(line.size());
    // A shorter last line leaves old bytes behind the closing line: cut them off.
    if (new_end < end_ && ::ftruncate(fd_.get(), new_end + static_cast<off_t>(journal_tail.size())) != 0) {
        return std::unexpected(shared::errno_description(errno));
    }
    end_ = new_end;
    return {};
}

std::expected<void, std::string> UndoJournal::record(const Json& entry) {
    const auto text = shared::dump_compact(entry);
    if (!text) return std::unexpected(text.error());
    const off_t at = end_;
    // The first entry has no leading comma and each later one starts with ",", which is the layout
    // `read_undo_entries` expects when it saves a cut-short log.
    if (auto written = write_tail(at, (count_ == 0 ? "" : ",") + *text + "\n"); !written) return written;
    last_start_ = at;
    ++count_;
    return {};
}

std::expected<void, std::string> UndoJournal::replace_last(const Json& entry) {
    const auto text = shared::dump_compact(entry);
    if (!text) return std::unexpected(text.error());
    // When `count_` is at most 1, the last entry is also the first, so it takes no comma.
    return write_tail(last_start_, (count_ <= 1 ? "" : ",") + *text + "\n");
}

std::expected<void, std::string> UndoJournal::drop_last() {
    // An empty line moves the closing line back to where the last entry started.
    if (auto written = write_tail(last_start_, ""); !written) return written;
    --count_;
    return {};
}

std::expected<void, std::string> UndoJournal::sync() {
    if (!platform::flush_file_data(fd_.get())) return std::unexpected(shared::errno_description(errno));
    return {};
}

std::optional<Json> read_undo_entries(std::string_view text) {
    if (auto whole = shared::parse_json(text)) {
        // Text that parses whole but is not an array is refused outright, with no reading line by
        // line.
        if (whole->is_array()) return std::move(*whole);
        return std::nullopt;
    }
    // A journal cut short: its first line opens the array, each later line is one entry (after
    // the comma that separates it from the one before). Reading stops at the closing line or at
    // the first line that is not a whole entry.
    const auto next_line = [&text]() {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return line;
    };
    // The first line must be exactly "[", so any other text yields nothing.
    if (next_line() != "[") return std::nullopt;
    Json entries = Json::array();
    for (bool first = true; !text.empty(); first = false) {
        std::string_view line = next_line();
        if (line == "]") break;
        if (!first) {
            // A later line without its leading comma ends the reading; the entries read before it
            // are kept.
            if (!line.starts_with(',')) break;
            line.remove_prefix(1);
        }
        auto entry = shared::parse_json(line);
        if (!entry || !entry->is_object()) break;
        entries.push_back(std::move(*entry));
    }
    // A log holding only "[" gives an empty array rather than nothing.
    return entries;
}

}  // namespace media_organize
