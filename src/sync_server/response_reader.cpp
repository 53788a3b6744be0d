/*
 * Reads sync request bodies and stored response lists into Response records in one streaming pass,
 * using nlohmann's SAX callbacks instead of building a whole document. ResponsesSax walks a small
 * state machine from root to request object, records array, record and done. Keys pick a member
 * through response_fields, set_member converts each scalar by its slot's type, and free-form
 * members are built in any_ through the JsonValueBuilder base. Ignored members are skipped by
 * counting their nested containers. The first failure is kept in error_, and returning false stops
 * the parser, so result() reports only that failure.
 */
#include "sync_server/response_reader.hpp"

#include "shared/json/typed.hpp"
#include "shared/json/value_builder.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <variant>

namespace sync_server {
namespace {

using shared::Json;

/// The field numbered `index` in `response_fields`.
const ResponseField& field_at(int index) { return response_fields[static_cast<std::size_t>(index)]; }

// A linear search over the twelve fields; it returns -1 for names the record ignores.
int member_index(std::string_view name) {
    for (std::size_t i = 0; i < response_fields.size(); ++i) {
        if (response_fields[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

/// The slot of a text member, or null for members of other types.
std::optional<std::string>* text_member(Response& record, int index) {
    // get_if matches only the text alternative; for a slot of any other type it gives null, and
    // the caller falls back to the general path.
    const auto* slot = std::get_if<std::optional<std::string> Response::*>(&field_at(index).slot);
    return slot != nullptr ? &(record.**slot) : nullptr;
}

// These overloads are chosen by the type of the slot pointer; the pointer serves only as a tag and
// is never dereferenced.
std::expected<std::string, std::string> read_typed(Json&& value, std::optional<std::string>*) {
    return shared::read_text(std::move(value));
}
std::expected<double, std::string> read_typed(Json&& value, std::optional<double>*) { return shared::read_f64(value); }
std::expected<bool, std::string> read_typed(Json&& value, std::optional<bool>*) { return shared::read_bool(value); }
std::expected<std::uint32_t, std::string> read_typed(Json&& value, std::optional<std::uint32_t>*) { return shared::read_u32(value); }
// A free-form member keeps the value as given, so any JSON is accepted.
std::expected<Json, std::string> read_typed(Json&& value, std::optional<Json>*) { return std::move(value); }

/// Stores `value` (not null) as the member numbered `index` of `record`, read as its field's type.
std::expected<void, std::string> set_member(Response& record, int index, Json&& value) {
    // std::visit instantiates the lambda once for each of the five slot types, and read_typed's
    // overload follows from &target's type; `confidence`, for example, resolves to read_u32.
    return std::visit(
        [&](auto slot) -> std::expected<void, std::string> {
            auto& target = record.*slot;
            auto v = read_typed(std::move(value), &target);
            if (!v) return std::unexpected(v.error());
            target = std::move(*v);
            return {};
        },
        field_at(index).slot);
}

/// Whether the member numbered `index` takes any JSON value (objects and arrays included).
bool holds_any_value(int index) { return std::holds_alternative<std::optional<Json> Response::*>(field_at(index).slot); }

/// Streaming reader (nlohmann SAX interface) that turns the text straight into records,
/// without building a document of the whole text first: a stored list of 100,000 records
/// stays cheap to load. Values of ignored members are skipped; the two free-form members
/// (`probeV2`, `dimension_weights`) are built as JSON values.
class ResponsesSax : shared::JsonValueBuilder {
public:
    enum class Root { sync_request, list };
    /// `limits`: those of a request, or none (a stored list).
    ResponsesSax(Root root, std::optional<StoreLimits> limits) : root_(root), state_(State::root), limits_(limits) {}

    // Every scalar callback wraps its value as Json and passes it to scalar(), which decides from
    // the state whether to skip, store or fail.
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
        // Any other string goes through scalar(). A string given for `confidence`, for example,
        // fails there with the u32 reader's type error.
        return scalar(Json(std::move(v)));
    }
    bool binary(Json::binary_t&) { return fail(ResponseReadError::Kind::syntax, "unexpected binary value"); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        // Keys inside an ignored value are ignored too.
        if (skip_depth_ > 0) return true;
        if (any_) {
            // Inside a free-form value every key belongs to the object being built, even one named
            // like a record member.
            set_key(std::move(name));
            return true;
        }
        if (state_ == State::sync_request) {
            // Any other member of the request object is skipped whole, whatever its shape.
            if (name != "responses") return skip_next_value();
            if (seen_responses_) return fail_shape("", "duplicate field `responses`");
            seen_responses_ = true;
            return true;
        }
        // Inside a record.
        const int index = member_index(name);
        if (index < 0) return skip_next_value();
        // Each field index gets one bit. `value` is index 4, so its bit is 0x10, and a second
        // `value` key in the same record finds that bit set and fails.
        const unsigned bit = 1u << index;
        if ((seen_members_ & bit) != 0) return fail_shape(record_path(), fmt::format("duplicate field `{}`", name));
        seen_members_ |= bit;
        // member_ stays set until the next key, so the value callback that follows knows its
        // target.
        member_ = index;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Returning false stops the parser; if a callback has already failed, that earlier error
        // is kept.
        return fail(ResponseReadError::Kind::syntax, shared::json_error_words(ex.what()));
    }

    [[nodiscard]] std::expected<std::vector<Response>, ResponseReadError> result() && {
        // A stored error wins even when records were read before it; partial results are never
        // returned.
        if (error_) return std::unexpected(std::move(*error_));
        return std::move(records_);
    }
    [[nodiscard]] bool failed() const { return error_.has_value(); }

private:
    /// Where the reader stands: before the root, inside the request object, inside the
    /// records array, inside one record, or after the end.
    enum class State { root, sync_request, records, record, done };

    bool skip_next_value() {
        // The next value is dropped, whether scalar or container. scalar() clears the flag at
        // once, and close() clears it when the outermost skipped container ends.
        skipping_ = true;
        return true;
    }

    bool fail(ResponseReadError::Kind kind, std::string description) {
        // Only the first failure is stored, and returning false makes the parser stop.
        if (!error_) error_ = ResponseReadError{kind, std::move(description)};
        return false;
    }
    bool fail_shape(const std::string& path, std::string_view what) {
        return fail(ResponseReadError::Kind::shape, path.empty() ? std::string(what) : fmt::format("{}: {}", path, what));
    }

    // A stored list has no member at its root, so its paths start at the index: `[2].value`,
    // against `responses[2].value` for a request.
    [[nodiscard]] std::string records_path() const { return root_ == Root::sync_request ? "responses" : ""; }
    [[nodiscard]] std::string record_path() const { return fmt::format("{}[{}]", records_path(), record_index_); }
    [[nodiscard]] std::string member_path() const { return fmt::format("{}.{}", record_path(), field_at(member_).name); }

    bool scalar(Json&& value) {
        // A scalar that is itself the skipped value ends the skip; scalars inside a skipped
        // container are dropped by the next line.
        if (skipping_ && skip_depth_ == 0) {
            skipping_ = false;
            return true;
        }
        if (skip_depth_ > 0) return true;
        if (any_) return place_in_any(std::move(value));
        switch (state_) {
            case State::root:
                // A bare scalar at the root, such as `42`, has the wrong shape for either kind of
                // root.
                return fail_shape("", shared::invalid_type(value, root_ == Root::sync_request ? "struct SyncRequest" : "a sequence"));
            case State::sync_request: return fail_shape("responses", shared::invalid_type(value, "a sequence"));
            case State::records: return fail_shape(record_path(), shared::invalid_type(value, "struct Response"));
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
        // depth_ counts every open container, skipped or not, so nesting inside ignored members
        // still hits the shared limit.
        if (++depth_ > shared::json_max_depth) {
            return fail(ResponseReadError::Kind::syntax,
                        fmt::format("recursion limit exceeded (deeper than {} levels)", shared::json_max_depth));
        }
        // The containers of an ignored value are only counted, never built.
        if (skipping_) {
            ++skip_depth_;
            return true;
        }
        if (any_) return open_in_any(kind);
        const bool object = kind == Json::value_t::object;
        // sample is an empty container of the opened kind; it is used only to word type errors the
        // same way as other mismatches.
        const Json sample = object ? Json::object() : Json::array();
        switch (state_) {
            case State::root:
                // A request must be an object and a list must be an array; the other kind fails
                // with an empty path.
                if (root_ == Root::sync_request && object) {
                    state_ = State::sync_request;
                    return true;
                }
                if (root_ == Root::list && !object) {
                    state_ = State::records;
                    return true;
                }
                return fail_shape("", shared::invalid_type(sample, root_ == Root::sync_request ? "struct SyncRequest" : "a sequence"));
            case State::sync_request:
                // Only `responses` reaches this point, since every other key sets skipping_; its
                // value must be an array.
                if (object) return fail_shape("responses", shared::invalid_type(sample, "a sequence"));
                state_ = State::records;
                return true;
            case State::records:
                if (!object) return fail_shape(record_path(), shared::invalid_type(sample, "struct Response"));
                // Stops before the record is built: what a refused request costs stays small.
                if (limits_ && record_index_ >= limits_->records_per_sync) {
                    return fail(ResponseReadError::Kind::too_many,
                                fmt::format("A sync may carry at most {} records; this one carries more. "
                                            "Send them in smaller batches.",
                                            limits_->records_per_sync));
                }
                state_ = State::record;
                // Each record starts empty with no members seen, so duplicates are checked per
                // record.
                current_ = Response{};
                seen_members_ = 0;
                return true;
            case State::record:
                // Only the free-form members take a container. Any other member fails with its own
                // type's wording; for example, an object given for `value`.
                if (!holds_any_value(member_)) {
                    return fail_shape(member_path(), read_member_type_error(sample));
                }
                // any_ becomes the builder's root, and until it closes, keys and values go to the
                // builder instead of the record.
                any_.emplace();
                begin_value(*any_);
                open_container(Json(sample));
                return true;
            case State::done: break;
        }
        return fail(ResponseReadError::Kind::syntax, "unexpected value after the end");
    }

    bool close() {
        // This matches the increment in open() for every container, including skipped and
        // free-form ones.
        --depth_;
        if (skip_depth_ > 0) {
            // Once the outermost skipped container closes, the next key is read normally again.
            if (--skip_depth_ == 0) skipping_ = false;
            return true;
        }
        if (any_) {
            // A true result is taken to mean the free-form value is complete; it is then moved
            // into the record's member.
            if (close_container()) {
                auto value = std::move(*any_);
                any_.reset();
                (void)set_member(current_, member_, std::move(value));
            }
            return true;
        }
        switch (state_) {
            case State::sync_request: state_ = State::done; break;
            // Closing the records array returns to the request object, where other members may
            // still follow; for a list it ends the reading.
            case State::records: state_ = root_ == Root::sync_request ? State::sync_request : State::done; break;
            case State::record:
                // A record is kept only once its closing brace arrives; record_index_ then names
                // the next record in paths and in the limit check.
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
        // The container is run through the member's real reader on a scratch record, so the
        // wording matches that of a scalar mismatch.
        Response scratch;
        auto stored = set_member(scratch, member_, Json(sample));
        return stored ? std::string() : stored.error();
    }

    bool place_in_any(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open_in_any(Json::value_t kind) {
        // The check runs before the new container opens. It applies only to requests, because a
        // stored list is read without limits.
        if (limits_ && open_depth() >= limits_->value_depth) {
            return fail_shape(member_path(), fmt::format("nested deeper than {} levels", limits_->value_depth));
        }
        open_container(kind == Json::value_t::object ? Json::object() : Json::array());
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
    // The number of records completed so far; it is used in paths and for the per-sync limit.
    std::size_t record_index_ = 0;
    Response current_;
    // A bitmask of the field indexes already given in the current record.
    unsigned seen_members_ = 0;
    // The index into response_fields of the member whose value comes next; it is -1 before any
    // key.
    int member_ = -1;
    std::optional<Json> any_;  // a free-form member's value under construction, built by the base
    std::optional<ResponseReadError> error_;
};

std::expected<std::vector<Response>, ResponseReadError> read_responses(std::string_view text, ResponsesSax::Root root,
                                                                       std::optional<StoreLimits> limits) {
    ResponsesSax sax(root, limits);
    try {
        // Strict mode makes any text after the root value an error.
        Json::sax_parse(text.data(), text.data() + text.size(), &sax, Json::input_format_t::json, /*strict=*/true);
    } catch (const std::exception& ex) {
        // If a callback has already failed, its own error is reported instead of the exception;
        // otherwise the exception's message becomes a syntax error.
        if (!sax.failed()) return std::unexpected(ResponseReadError{ResponseReadError::Kind::syntax, ex.what()});
    }
    return std::move(sax).result();
}

}  // namespace

std::expected<std::vector<Response>, ResponseReadError> read_sync_request(std::string_view text, const StoreLimits& limits) {
    return read_responses(text, ResponsesSax::Root::sync_request, limits);
}

std::expected<std::vector<Response>, ResponseReadError> read_response_list(std::string_view text) {
    // A stored list is read without limits, so lists of any length and nesting are accepted.
    return read_responses(text, ResponsesSax::Root::list, std::nullopt);
}

}  // namespace sync_server
