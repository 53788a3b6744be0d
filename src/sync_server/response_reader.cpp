#include "sync_server/response_reader.hpp"

#include "sync_server/typed_json.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace sync_server {
namespace {

using shared::Json;

constexpr std::array<std::string_view, 12> member_names = {
    "probe_id", "probe_text", "probe_category", "probe_source", "value",             "skipped",
    "confidence", "created_at", "probeV2",       "primary_dim",  "dimension_weights", "pair_position"};

int member_index(std::string_view name) {
    for (std::size_t i = 0; i < member_names.size(); ++i) {
        if (member_names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

/// The slot of a text member, or null for members of other types.
std::optional<std::string>* text_member(Response& record, int index) {
    switch (index) {
        case 0: return &record.probe_id;
        case 1: return &record.probe_text;
        case 2: return &record.probe_category;
        case 3: return &record.probe_source;
        case 7: return &record.created_at;
        default: return nullptr;
    }
}

/// Stores `value` (not null) as member number `index` of `record`.
std::expected<void, std::string> set_member(Response& record, int index, Json&& value) {
    const auto store = [](auto& slot, auto read) -> std::expected<void, std::string> {
        auto v = read();
        if (!v) return std::unexpected(v.error());
        slot = std::move(*v);
        return {};
    };
    if (auto* text = text_member(record, index)) return store(*text, [&] { return read_text(std::move(value)); });
    switch (index) {
        case 4: return store(record.value, [&] { return read_f64(value); });
        case 5: return store(record.skipped, [&] { return read_bool(value); });
        case 6: return store(record.confidence, [&] { return read_u32(value); });
        case 8: record.probeV2 = std::move(value); return {};
        case 9: return store(record.primary_dim, [&] { return read_u32(value); });
        case 10: record.dimension_weights = std::move(value); return {};
        default: return store(record.pair_position, [&] { return read_u32(value); });
    }
}

bool holds_any_value(int index) { return index == 8 || index == 10; }

/// Streaming reader (nlohmann SAX interface) that turns the text straight into records,
/// without building a document of the whole text first: a stored list of 100,000 records
/// stays cheap to load. Values of ignored members are skipped; the two free-form members
/// (`probeV2`, `dimension_weights`) are built as JSON values.
class ResponsesSax {
public:
    enum class Root { sync_request, list };
    /// `limits`: those of a request, or none (a stored list).
    ResponsesSax(Root root, std::optional<StoreLimits> limits) : root_(root), state_(State::root), limits_(limits) {}

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) {
        // The reader turns a literal beyond the double range into infinity, which JSON cannot
        // write back; refuse it here like any other unreadable number.
        if (!std::isfinite(v)) return fail(ResponseReadError::Kind::syntax, "number out of range");
        return scalar(Json(v));
    }
    bool string(Json::string_t& v) {
        // The common case, a text member's value, goes straight into its slot.
        if (state_ == State::record && !skipping_ && !any_) {
            if (auto* slot = text_member(current_, member_)) {
                *slot = std::move(v);
                return true;
            }
        }
        return scalar(Json(std::move(v)));
    }
    bool binary(Json::binary_t&) { return fail(ResponseReadError::Kind::syntax, "unexpected binary value"); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        if (skip_depth_ > 0) return true;
        if (any_) {
            any_key_ = std::move(name);
            return true;
        }
        if (state_ == State::sync_request) {
            if (name != "responses") return skip_next_value();
            if (seen_responses_) return fail_shape("", "duplicate field `responses`");
            seen_responses_ = true;
            return true;
        }
        // Inside a record.
        const int index = member_index(name);
        if (index < 0) return skip_next_value();
        const unsigned bit = 1u << index;
        if ((seen_members_ & bit) != 0) return fail_shape(record_path(), fmt::format("duplicate field `{}`", name));
        seen_members_ |= bit;
        member_ = index;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        return fail(ResponseReadError::Kind::syntax, shared::json_error_words(ex.what()));
    }

    [[nodiscard]] std::expected<std::vector<Response>, ResponseReadError> result() && {
        if (error_) return std::unexpected(std::move(*error_));
        return std::move(records_);
    }
    [[nodiscard]] bool failed() const { return error_.has_value(); }

private:
    /// Where the reader stands: before the root, inside the request object, inside the
    /// records array, inside one record, or after the end.
    enum class State { root, sync_request, records, record, done };

    bool skip_next_value() {
        skipping_ = true;
        return true;
    }

    bool fail(ResponseReadError::Kind kind, std::string description) {
        if (!error_) error_ = ResponseReadError{kind, std::move(description)};
        return false;
    }
    bool fail_shape(const std::string& path, std::string_view what) {
        return fail(ResponseReadError::Kind::shape, path.empty() ? std::string(what) : fmt::format("{}: {}", path, what));
    }

    [[nodiscard]] std::string records_path() const { return root_ == Root::sync_request ? "responses" : ""; }
    [[nodiscard]] std::string record_path() const { return fmt::format("{}[{}]", records_path(), record_index_); }
    [[nodiscard]] std::string member_path() const {
        return fmt::format("{}.{}", record_path(), member_names[static_cast<std::size_t>(member_)]);
    }

    bool scalar(Json&& value) {
        if (skipping_ && skip_depth_ == 0) {
            skipping_ = false;
            return true;
        }
        if (skip_depth_ > 0) return true;
        if (any_) return place_in_any(std::move(value));
        switch (state_) {
            case State::root:
                return fail_shape("", invalid_type(value, root_ == Root::sync_request ? "struct SyncRequest" : "a sequence"));
            case State::sync_request: return fail_shape("responses", invalid_type(value, "a sequence"));
            case State::records: return fail_shape(record_path(), invalid_type(value, "struct Response"));
            case State::record: {
                if (value.is_null()) return true;  // null is the same as absent
                auto stored = set_member(current_, member_, std::move(value));
                if (!stored) return fail_shape(member_path(), stored.error());
                return true;
            }
            case State::done: break;
        }
        return fail(ResponseReadError::Kind::syntax, "unexpected value after the end");
    }

    bool open(Json::value_t kind) {
        if (++depth_ > shared::json_max_depth) {
            return fail(ResponseReadError::Kind::syntax,
                        fmt::format("recursion limit exceeded (deeper than {} levels)", shared::json_max_depth));
        }
        if (skipping_) {
            ++skip_depth_;
            return true;
        }
        if (any_) return open_in_any(kind);
        const bool object = kind == Json::value_t::object;
        const Json sample = object ? Json::object() : Json::array();
        switch (state_) {
            case State::root:
                if (root_ == Root::sync_request && object) {
                    state_ = State::sync_request;
                    return true;
                }
                if (root_ == Root::list && !object) {
                    state_ = State::records;
                    return true;
                }
                return fail_shape("", invalid_type(sample, root_ == Root::sync_request ? "struct SyncRequest" : "a sequence"));
            case State::sync_request:
                if (object) return fail_shape("responses", invalid_type(sample, "a sequence"));
                state_ = State::records;
                return true;
            case State::records:
                if (!object) return fail_shape(record_path(), invalid_type(sample, "struct Response"));
                // Stops before the record is built: what a refused request costs stays small.
                if (limits_ && record_index_ >= limits_->records_per_sync) {
                    return fail(ResponseReadError::Kind::too_many,
                                fmt::format("A sync may carry at most {} records; this one carries more. "
                                            "Send them in smaller batches.",
                                            limits_->records_per_sync));
                }
                state_ = State::record;
                current_ = Response{};
                seen_members_ = 0;
                return true;
            case State::record:
                if (!holds_any_value(member_)) {
                    return fail_shape(member_path(), read_member_type_error(sample));
                }
                any_.emplace(sample);
                any_stack_.assign(1, &*any_);
                return true;
            case State::done: break;
        }
        return fail(ResponseReadError::Kind::syntax, "unexpected value after the end");
    }

    bool close() {
        --depth_;
        if (skip_depth_ > 0) {
            if (--skip_depth_ == 0) skipping_ = false;
            return true;
        }
        if (any_) {
            any_stack_.pop_back();
            if (any_stack_.empty()) {
                auto value = std::move(*any_);
                any_.reset();
                (void)set_member(current_, member_, std::move(value));
            }
            return true;
        }
        switch (state_) {
            case State::sync_request: state_ = State::done; break;
            case State::records: state_ = root_ == Root::sync_request ? State::sync_request : State::done; break;
            case State::record:
                records_.push_back(std::move(current_));
                ++record_index_;
                state_ = State::records;
                break;
            case State::root:
            case State::done: break;
        }
        return true;
    }

    /// The error a typed member gives for a container, worded like any other type mismatch.
    [[nodiscard]] std::string read_member_type_error(const Json& sample) const {
        Response scratch;
        auto stored = set_member(scratch, member_, Json(sample));
        return stored ? std::string() : stored.error();
    }

    Json* place(Json&& value) {
        Json& parent = *any_stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A free-form member given twice keeps its last value, as a JSON map does.
        return &(parent[any_key_] = std::move(value));
    }
    bool place_in_any(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open_in_any(Json::value_t kind) {
        if (limits_ && any_stack_.size() >= limits_->value_depth) {
            return fail_shape(member_path(), fmt::format("nested deeper than {} levels", limits_->value_depth));
        }
        any_stack_.push_back(place(kind == Json::value_t::object ? Json::object() : Json::array()));
        return true;
    }

    Root root_;
    State state_;
    std::optional<StoreLimits> limits_;
    std::size_t depth_ = 0;
    bool skipping_ = false;       // the next value belongs to an ignored member
    std::size_t skip_depth_ = 0;  // containers open inside that ignored value
    bool seen_responses_ = false;
    std::vector<Response> records_;
    std::size_t record_index_ = 0;
    Response current_;
    unsigned seen_members_ = 0;
    int member_ = -1;
    std::optional<Json> any_;          // a free-form member's value under construction
    std::vector<Json*> any_stack_;
    std::string any_key_;
    std::optional<ResponseReadError> error_;
};

std::expected<std::vector<Response>, ResponseReadError> read_responses(std::string_view text, ResponsesSax::Root root,
                                                                       std::optional<StoreLimits> limits) {
    ResponsesSax sax(root, limits);
    try {
        Json::sax_parse(text.data(), text.data() + text.size(), &sax, Json::input_format_t::json, /*strict=*/true);
    } catch (const std::exception& ex) {
        if (!sax.failed()) return std::unexpected(ResponseReadError{ResponseReadError::Kind::syntax, ex.what()});
    }
    return std::move(sax).result();
}

}  // namespace

std::expected<std::vector<Response>, ResponseReadError> read_sync_request(std::string_view text,
                                                                       const StoreLimits& limits) {
    return read_responses(text, ResponsesSax::Root::sync_request, limits);
}

std::expected<std::vector<Response>, ResponseReadError> read_response_list(std::string_view text) {
    return read_responses(text, ResponsesSax::Root::list, std::nullopt);
}

}  // namespace sync_server
