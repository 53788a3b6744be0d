#pragma once

#include "sync_server/response.hpp"
#include "sync_server/store_limits.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sync_server {

/// `responses.json` inside a data folder.
[[nodiscard]] std::filesystem::path responses_path_in(const std::filesystem::path& data_dir);

/// The stored responses at start-up. A missing file is an empty list. A file that exists but
/// cannot be read, or is not an array of records, is reported on standard error and renamed
/// aside in its folder (with the UTC time in its name) so that the next save, which starts
/// from an empty list, does not destroy what it held. Never fails.
[[nodiscard]] std::vector<Response> load_persisted_responses(const std::filesystem::path& path);
/// The same, and a file larger than `limits.bytes`, or holding more than `limits.records`
/// records, is set aside too (without being read whole, when its size tells).
[[nodiscard]] std::vector<Response> load_persisted_responses(const std::filesystem::path& path, const StoreLimits& limits);

/// The list as responses.json holds it: two-space indented, every record with all twelve
/// members in declared order, null for those without a value.
[[nodiscard]] std::expected<std::string, std::string> serialize_responses(const std::vector<Response>& responses);

/// That text, built record by record. Stored records never change, so the ones already
/// turned into text stay text, and a save after a sync serialises only the records the sync
/// appended instead of the whole list again.
class ResponsesText {
public:
    /// Appends one record; on failure the text stays as it was.
    [[nodiscard]] std::expected<void, std::string> append(const Response& record);
    /// Drops everything appended after the text held `records` records in `bytes` bytes (a
    /// size this text had, from `records()` and `bytes()`).
    void truncate(std::size_t records, std::size_t bytes);
    /// The file's content as two pieces written one after the other.
    [[nodiscard]] std::array<std::string_view, 2> pieces() const;
    [[nodiscard]] std::size_t records() const noexcept { return records_; }
    /// The records' text so far, without the closing bracket.
    [[nodiscard]] std::size_t bytes() const noexcept { return records_text_.size(); }
    /// The size of the file the text makes.
    [[nodiscard]] std::size_t file_bytes() const noexcept { return records_ == 0 ? 2 : records_text_.size() + 2; }

private:
    std::string records_text_;  ///< everything before the closing "\n]"
    std::size_t records_ = 0;   ///< how many records it holds
};

/// Replaces `path` with the serialised list through `responses.json.tmp`, flushed to stable
/// storage before the rename so a crash or power loss leaves the old or the new file whole.
/// A failure is also written to standard error; its text names the step that failed
/// ("write tmp failed: No space left on device"). The caller still holds every record, so the
/// next successful save writes what this one could not.
[[nodiscard]] std::expected<void, std::string> save_responses_atomic(const std::filesystem::path& path,
                                                                     const std::vector<Response>& responses);
/// The same, for a text the caller keeps from one save to the next.
[[nodiscard]] std::expected<void, std::string> save_responses_atomic(const std::filesystem::path& path, const ResponsesText& text);

}  // namespace sync_server
