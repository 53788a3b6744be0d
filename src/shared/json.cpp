#include "shared/json.hpp"

#include <fmt/format.h>

#include <iterator>
#include <vector>

namespace shared {
namespace {

/// Forward iterator over the input that remembers how far the parser has read, so that
/// errors found outside the parser's own checks (duplicate members) can name a position.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* p, const char* base, std::size_t* furthest) : p_(p), base_(base), furthest_(furthest) {}
    reference operator*() const { return *p_; }
    TrackingIterator& operator++() {
        ++p_;
        if (furthest_ != nullptr) {
            const auto pos = static_cast<std::size_t>(p_ - base_);
            if (pos > *furthest_) *furthest_ = pos;
        }
        return *this;
    }
    TrackingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

private:
    const char* p_ = nullptr;
    const char* base_ = nullptr;
    std::size_t* furthest_ = nullptr;
};

/// Builds the value like nlohmann's own DOM builder, but refuses duplicate members and
/// excessive depth.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit StrictBuilder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& k) {
        Json& object = *stack_.back();
        if (object.contains(k)) {
            error_ = fmt::format("duplicate field `{}`", k);
            return false;
        }
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = json_error_words(ex.what());
        syntax_error_ = true;
        return false;
    }

    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] bool syntax_error() const { return syntax_error_; }

private:
    Json* place(Json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[key_] = std::move(value));
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        if (stack_.size() >= json_max_depth) {
            error_ = fmt::format("recursion limit exceeded (deeper than {} levels)", json_max_depth);
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> stack_;
    std::string key_;
    std::string error_;
    bool syntax_error_ = false;
};

}  // namespace

std::string json_error_words(std::string_view what) {
    if (const auto close_bracket = what.find("] "); what.starts_with("[json.exception") && close_bracket != std::string_view::npos) {
        what.remove_prefix(close_bracket + 2);
    }
    return std::string(what);
}

std::string describe_position(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fmt::format("line {} column {}", line, column);
}

std::expected<Json, std::string> parse_json(std::string_view text) {
    Json root;
    StrictBuilder builder(root);
    std::size_t furthest = 0;
    const TrackingIterator first(text.data(), text.data(), &furthest);
    const TrackingIterator last(text.data() + text.size(), text.data(), nullptr);
    bool ok = false;
    try {
        ok = Json::sax_parse(first, last, &builder, Json::input_format_t::json, /*strict=*/true);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    if (ok) return root;
    if (builder.syntax_error()) return std::unexpected(builder.error());
    return std::unexpected(fmt::format("{} at {}", builder.error(), describe_position(text, furthest)));
}

std::expected<std::string, std::string> dump_compact(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

std::expected<std::string, std::string> dump_pretty(const Json& value) {
    try {
        return value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

}  // namespace shared
