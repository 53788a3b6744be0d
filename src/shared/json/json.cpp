#include "shared/json/json.hpp"

#include "shared/json/value_builder.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>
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
class StrictBuilder : JsonValueBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit StrictBuilder(Json& root) { begin_value(root); }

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
        if (innermost().contains(k)) {
            error_ = fmt::format("duplicate field `{}`", k);
            return false;
        }
        set_key(std::move(k));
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
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        if (open_depth() >= json_max_depth) {
            error_ = fmt::format("recursion limit exceeded (deeper than {} levels)", json_max_depth);
            return false;
        }
        open_container(std::move(container));
        return true;
    }
    bool close() {
        (void)close_container();
        return true;
    }

    std::string error_;
    bool syntax_error_ = false;
};

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The code unit of a `\uXXXX` escape starting at `pos` (at the backslash), or -1.
long escape_unit(std::string_view text, std::size_t pos) noexcept {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = pos + 2; k < pos + 6; ++k) {
        const int digit = hex_value(text[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

/// `text` with every escape of half a surrogate pair that lacks its other half written as
/// `\uFFFD` (the same length, so positions in error messages stay true); nothing when there
/// is none, which is the usual case and costs no copy.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
    std::optional<std::string> out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        const long unit = escape_unit(text, i);
        if (unit < 0) {
            ++i;  // a two-character escape such as \" or \\, or a malformed one the reader reports
            continue;
        }
        const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high) {
            const long next = escape_unit(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 11;
                continue;
            }
        }
        if (high || low) {
            if (!out) out.emplace(text);
            out->replace(i, 6, "\\uFFFD");
        }
        i += 5;
    }
    return out;
}

}  // namespace

std::string json_error_words(std::string_view what) {
    if (const auto close_bracket = what.find("] "); what.starts_with("[json.exception") && close_bracket != std::string_view::npos) {
        what.remove_prefix(close_bracket + 2);
    }
    // The reader quotes the input it last read, invalid bytes included.
    return utf8_lossy(what);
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

std::expected<Json, std::string> parse_json(std::string_view text, LoneSurrogates lone_surrogates) {
    std::optional<std::string> repaired;
    if (lone_surrogates == LoneSurrogates::replace && (repaired = replace_lone_surrogate_escapes(text))) text = *repaired;
    Json root;
    StrictBuilder builder(root);
    std::size_t furthest = 0;
    const TrackingIterator first(text.data(), text.data(), &furthest);
    const TrackingIterator last(text.data() + text.size(), text.data(), nullptr);
    bool ok = false;
    try {
        ok = Json::sax_parse(first, last, &builder, Json::input_format_t::json, /*strict=*/true);
    } catch (const std::exception& ex) {
        return std::unexpected(json_error_words(ex.what()));
    }
    if (ok) return root;
    if (builder.syntax_error()) return std::unexpected(builder.error());
    return std::unexpected(fmt::format("{} at {}", builder.error(), describe_position(text, furthest)));
}

std::expected<std::string, std::string> dump_compact(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& ex) {
        return std::unexpected(json_error_words(ex.what()));
    }
}

std::expected<std::string, std::string> dump_pretty(const Json& value) {
    try {
        return value.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& ex) {
        return std::unexpected(json_error_words(ex.what()));
    }
}

const Json* member(const Json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& value, std::string_view name) {
    const Json* found = member(value, name);
    return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::optional<bool> bool_member(const Json& value, std::string_view name) {
    const Json* found = member(value, name);
    if (found == nullptr || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        // The JSON writer's own spelling keeps a whole float recognisable as one ("2.0").
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case Json::value_t::string: return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace shared
