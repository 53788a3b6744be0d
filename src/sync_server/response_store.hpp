#pragma once

#include "sync_server/response.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sync_server {

/// The helper data folder, as the platform layer decides it (`platform::helper_data_dir`).
[[nodiscard]] std::filesystem::path helper_data_dir();

/// `responses.json` inside a data folder.
[[nodiscard]] std::filesystem::path responses_path_in(const std::filesystem::path& data_dir);

/// The stored responses at start-up. A missing file is an empty list. A file that exists but
/// cannot be read, or is not an array of records, is reported on standard error and renamed
/// aside in its folder (with the UTC time in its name) so that the next save, which starts
/// from an empty list, does not destroy what it held. Never fails.
[[nodiscard]] std::vector<Response> load_persisted_responses(const std::filesystem::path& path);

/// Appends `incoming` in order, stamping a missing `created_at` with the current time and
/// setting `pair_position` (1 for the first stored answer of a framing pair, 2 after) for
/// records whose `probeV2.pair_id` is text. Returns how many were appended.
std::size_t merge_responses(std::vector<Response>& stored, std::vector<Response>&& incoming);

/// The list as responses.json holds it: two-space indented, every record with all twelve
/// members in declared order, null for those without a value.
[[nodiscard]] std::expected<std::string, std::string> serialize_responses(const std::vector<Response>& responses);

/// That text, kept up to date with a list that only ever grows at its end. Stored records
/// never change, so the ones already turned into text stay text, and a save after a sync
/// serialises only the records the sync appended instead of the whole list again.
class ResponsesText {
public:
    /// Brings the text up to `responses`; on failure the text stays as it was.
    [[nodiscard]] std::expected<void, std::string> update(const std::vector<Response>& responses);
    /// The file's content as two pieces written one after the other.
    [[nodiscard]] std::array<std::string_view, 2> pieces() const;

private:
    std::string records_text_;  ///< everything before the closing "\n]"
    std::size_t records_ = 0;   ///< how many records it holds
};

/// Replaces `path` with the serialised list through `responses.json.tmp`, flushed to stable
/// storage before the rename so a crash or power loss leaves the old or the new file whole.
/// Failures are reported on standard error and never reach the caller.
void save_responses_atomic(const std::filesystem::path& path, const std::vector<Response>& responses);
/// The same, serialising through `text`, which the caller keeps from one save to the next.
void save_responses_atomic(const std::filesystem::path& path, const std::vector<Response>& responses,
                           ResponsesText& text);

}  // namespace sync_server
