#include "sync_server/stored_responses.hpp"

#include "shared/time.hpp"

#include <fmt/format.h>

#include <chrono>

namespace sync_server {
namespace {

std::string now_rfc3339() { return shared::rfc3339_offset(shared::to_unix_time(std::chrono::system_clock::now())); }

const std::string* pair_id_of(const Response& record) {
    if (!record.probeV2 || !record.probeV2->is_object()) return nullptr;
    const auto found = record.probeV2->find("pair_id");
    if (found == record.probeV2->end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

}  // namespace

StoredResponses::StoredResponses(const std::vector<Probe>& bank, StoreLimits limits)
    : limits_(limits), bank_index_(index_probes(bank)), answered_(bank.size()) {}

std::expected<void, std::string> StoredResponses::load(std::vector<Response>&& records) {
    for (auto& record : records) {
        if (auto appended = text_.append(record); !appended) {
            roll_back();
            return appended;
        }
        if (record.probe_id) {
            if (const auto found = bank_index_.find(*record.probe_id); found != bank_index_.end()) staged_answers_.push_back(found->second);
        }
        if (const std::string* pair = pair_id_of(record)) staged_pairs_.insert(*pair);
        record = Response{};  // the text holds it now
    }
    publish();
    return {};
}

void StoredResponses::publish() {
    for (const auto position : staged_answers_) answered_.mark(position);
    pairs_.merge(staged_pairs_);
    staged_pairs_.clear();
    staged_answers_.clear();
    published_records_ = text_.records();
    published_bytes_ = text_.bytes();
}

void StoredResponses::roll_back() {
    text_.truncate(published_records_, published_bytes_);
    staged_pairs_.clear();
    staged_answers_.clear();
}

std::expected<std::size_t, StoreRefusal> StoredResponses::stage(std::vector<Response>&& batch) {
    const auto full = [&] {
        return StoreRefusal{507, fmt::format("responses.json is full: it holds {} records in {} bytes, and this sync would "
                                             "take it past its limit of {} records or {} bytes. Nothing was stored.",
                                             text_.records(), text_.file_bytes(), limits_.records, limits_.bytes)};
    };
    if (batch.size() > limits_.records - std::min(limits_.records, text_.records())) return std::unexpected(full());

    const auto kept_records = text_.records();
    const auto kept_bytes = text_.bytes();
    const auto refuse = [&](StoreRefusal refusal) {
        text_.truncate(kept_records, kept_bytes);
        return std::unexpected(std::move(refusal));
    };
    // Pairs first named by this batch count as stored for its later records.
    std::unordered_set<std::string> batch_pairs;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto& record = batch[i];
        if (!record.created_at) record.created_at = now_rfc3339();
        if (const std::string* pair = pair_id_of(record)) {
            const bool stored = pairs_.contains(*pair) || staged_pairs_.contains(*pair) || !batch_pairs.insert(*pair).second;
            record.pair_position = stored ? 2u : 1u;
        }
        const auto before = text_.bytes();
        if (auto appended = text_.append(record); !appended) {
            return refuse({500, fmt::format("Could not write responses[{}] as text: {}", i, appended.error())});
        }
        if (const auto size = text_.bytes() - before; size > limits_.record_bytes) {
            return refuse({413, fmt::format("responses[{}] would take {} bytes in responses.json; one record may take "
                                            "at most {} bytes. Nothing was stored.",
                                            i, size, limits_.record_bytes)});
        }
        if (text_.file_bytes() > limits_.bytes) {
            text_.truncate(kept_records, kept_bytes);  // first: the answer tells what the store holds
            return std::unexpected(full());
        }
    }
    for (const auto& record : batch) {
        if (record.probe_id) {
            if (const auto found = bank_index_.find(*record.probe_id); found != bank_index_.end()) staged_answers_.push_back(found->second);
        }
    }
    staged_pairs_.merge(batch_pairs);
    return batch.size();
}

}  // namespace sync_server
