#pragma once

#include "sync_server/probe_bank.hpp"
#include "sync_server/response.hpp"
#include "sync_server/response_store.hpp"
#include "sync_server/store_limits.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <unordered_set>
#include <vector>

namespace sync_server {

/// Why a batch was refused: its HTTP status (413 or 507) and a text for the client.
struct StoreRefusal {
    unsigned status = 0;
    std::string text;
};

/// The stored responses as the server keeps them: the text of responses.json, and what the
/// routes need to know about the records, kept up to date as batches arrive (how many there
/// are, which bank probes they answer, which framing pairs they name). The records themselves
/// are not kept: once written as text nothing reads them again, and the text alone makes the
/// server's memory follow the file's size.
///
/// Batches are staged first: their records join the text a save writes, but the readers'
/// facts (`count`, `choose_next_probe`) change only when the staged batches are published,
/// after the save that holds them; a failed save rolls them back, so a sync answered with an
/// error leaves the store exactly as it was. One writer stages, saves, publishes and rolls
/// back at a time; readers may read while it stages and saves, and exclude it only while it
/// publishes.
class StoredResponses {
public:
    /// `bank` must outlive the store and never change.
    StoredResponses(const std::vector<Probe>& bank, StoreLimits limits);

    /// Takes the records loaded at start-up (already within the limits: see
    /// `load_persisted_responses`), published at once; an error when one cannot be written
    /// as text.
    [[nodiscard]] std::expected<void, std::string> load(std::vector<Response>&& records);

    /// Stages a batch, all or nothing: stamps a missing `created_at` with the current time,
    /// sets `pair_position` (1 for the first stored answer of a framing pair, 2 after; staged
    /// records count as stored) for records whose `probeV2.pair_id` is text, and returns how
    /// many were staged. Refused with 413 when one record would take more than
    /// `limits.record_bytes` in the file, and with 507 when the store would pass
    /// `limits.records` or `limits.bytes`; a refused batch leaves nothing staged.
    [[nodiscard]] std::expected<std::size_t, StoreRefusal> stage(std::vector<Response>&& batch);
    /// Makes every staged batch part of the store the readers see (after its save).
    void publish();
    /// Drops every batch staged since the last `publish` (its save failed).
    void roll_back();

    /// Published records.
    [[nodiscard]] std::size_t count() const noexcept { return published_records_; }
    /// The bank position of the probe to show next (the bank must not be empty).
    [[nodiscard]] std::size_t choose_next_probe() const { return answered_.choose(); }
    /// What a save writes: the published records and the staged ones.
    [[nodiscard]] const ResponsesText& text() const noexcept { return text_; }

private:
    StoreLimits limits_;
    ProbeIndex bank_index_;
    AnsweredProbes answered_;
    std::unordered_set<std::string> pairs_;  ///< every `probeV2.pair_id` text published
    ResponsesText text_;
    std::size_t published_records_ = 0;
    std::size_t published_bytes_ = 0;
    // What the staged batches add to the readers' facts once published.
    std::unordered_set<std::string> staged_pairs_;
    std::vector<std::size_t> staged_answers_;  ///< bank positions
};

}  // namespace sync_server
