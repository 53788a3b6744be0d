#include "brain_store/fast_path/scanner.hpp"

#include "brain_store/fast_path/byte_blocks.hpp"
#include "brain_store/row_text.hpp"
#include "shared/json/json.hpp"
#include "shared/text.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace brain_store {
namespace {

constexpr bool is_json_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The smallest number a correctly rounding reader turns into infinity: the largest double
/// plus half its last unit (2^1024 - 2^970), all 309 of its integer digits. Compared digit by
/// digit, it decides overflow exactly, without a conversion whose decimal point depends on
/// the C locale.
constexpr std::string_view overflow_threshold =
    "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490"
    "1797758720709633028641669288791094655554785194040263065748867150582068190890200070838367"
    "6273854845817711531764475730270069855571366959622842914819860834936475292719074168444365"
    "510704342711559699508093042880177904174497792";

/// Whether a JSON number (checked grammar, `text` up to its end) whose integer part has
/// `magnitude` digits once its exponent is applied rounds to infinity as a double. A zero
/// never does, whatever its exponent.
bool beyond_double_range(std::string_view text, long magnitude) noexcept {
    const auto mantissa = text.substr(0, text.find_first_of("eE"));
    const auto first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    const auto threshold_digits = static_cast<long>(overflow_threshold.size());
    if (magnitude != threshold_digits) return magnitude > threshold_digits;
    std::size_t matched = 0;
    for (const char c : mantissa.substr(first)) {
        if (!is_digit(c)) continue;  // the decimal point
        // Past the threshold's digits with all of them equal: at least the threshold.
        if (matched == overflow_threshold.size()) return true;
        const char limit = overflow_threshold[matched++];
        if (c != limit) return c > limit;
    }
    // Digits ran out first: the rest of the threshold is not all zeros (it ends in 2), so
    // the number is smaller; all of them equal is the threshold itself.
    return matched == overflow_threshold.size();
}

/// What a scanned string looked like.
struct StringInfo {
    std::string_view inner;  ///< between the quotes, escapes as written
    bool escaped = false;    ///< contains a backslash
};

/// Unescapes the inside of a string the scanner has already checked.
std::string unescape(std::string_view inner) {
    std::string out;
    (void)unescape_into(inner, out);
    return out;
}

class Scanner {
    /// Whether each member is judged for written form on its own (rows), or as part of the
    /// enclosing value.
    enum class Flag { fresh_per_member, enclosing };

public:
    Scanner(std::string_view text, std::deque<std::string>& names) : p_(text.data()), end_(text.data() + text.size()), names_(names) {}

    std::expected<std::vector<Store>, ScanFailure> document() {
        skip_space();
        if (p_ == end_) return std::unexpected(ScanFailure::blank);
        std::optional<std::vector<Store>> stores;
        std::vector<std::string> names;
        const bool ok = members(
            [&](StringInfo name, const char*, const char*) {
                names.push_back(name.escaped ? unescape(name.inner) : std::string(name.inner));
                if (names.back() != "stores") return other_top_level_value();
                if (p_ == end_ || *p_ != '{') return false;  // `stores` must be an object
                stores.emplace();
                return store_set(*stores);
            },
            Flag::fresh_per_member);
        if (!ok || !stores) return std::unexpected(ScanFailure::not_a_store);
        skip_space();
        if (p_ != end_) return std::unexpected(ScanFailure::not_a_store);
        std::ranges::sort(names);
        if (std::ranges::adjacent_find(names) != names.end()) return std::unexpected(ScanFailure::not_a_store);
        if (!sort_unique(*stores, &Store::name)) return std::unexpected(ScanFailure::not_a_store);
        for (auto& store : *stores) {
            if (!sort_unique(store.rows, &Row::key)) return std::unexpected(ScanFailure::not_a_store);
        }
        return std::move(*stores);
    }

    /// One row's value alone, at the depth a row's value has in the file, filling the text.
    bool row_value() { return value(3) && p_ == end_; }

private:
    /// Sorts by name and refuses a name given twice. Files we write are already in order.
    template <typename T, typename Name>
    static bool sort_unique(std::vector<T>& items, Name T::*name) {
        const auto less = [&](const T& a, const T& b) { return a.*name < b.*name; };
        if (!std::ranges::is_sorted(items, less)) std::ranges::stable_sort(items, less);
        return std::ranges::adjacent_find(items, [&](const T& a, const T& b) { return a.*name == b.*name; }) == items.end();
    }

    /// A top-level member we drop on the next write. It must still be strict JSON; when it is
    /// not in written form a full parse looks for names given twice inside it.
    bool other_top_level_value() {
        canonical_ = true;
        const char* start = p_;
        if (!value(1)) return false;
        return canonical_ || shared::parse_json(std::string_view(start, static_cast<std::size_t>(p_ - start))).has_value();
    }

    bool store_set(std::vector<Store>& stores) {
        return members(
            [&](StringInfo name, const char*, const char*) {
                Store& store = stores.emplace_back();
                store.name = name.escaped ? unescape(name.inner) : std::string(name.inner);
                if (p_ != end_ && *p_ == '{') {
                    const char* start = p_;
                    if (!rows(store.rows)) return false;
                    store.value = std::string_view(start, static_cast<std::size_t>(p_ - start));
                    return true;
                }
                store.is_object = false;
                canonical_ = true;
                const char* start = p_;
                if (!value(2)) return false;
                store.value = std::string_view(start, static_cast<std::size_t>(p_ - start));
                store.written_form = canonical_;
                return true;
            },
            Flag::enclosing);
    }

    bool rows(std::vector<Row>& out) {
        return members(
            [&](StringInfo name, const char* member_start, const char* value_start) {
                if (!value(3)) return false;
                out.push_back(Row{name.escaped ? std::string_view(names_.emplace_back(unescape(name.inner))) : name.inner,
                                  std::string_view(member_start, static_cast<std::size_t>(p_ - member_start)),
                                  static_cast<std::uint32_t>(value_start - member_start), canonical_});
                return true;
            },
            Flag::fresh_per_member);
    }

    /// Reads `{ "name": value, ... }` with the reader on its '{', calling
    /// `on_member(name, member_start, value_start)` with the reader on each value, which it
    /// must consume.
    template <typename OnMember>
    bool members(OnMember&& on_member, Flag flag) {
        if (p_ == end_ || *p_ != '{') return false;
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            const char* member_start = p_;
            if (flag == Flag::fresh_per_member) canonical_ = true;
            StringInfo name;
            if (!string(&name)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            if (!on_member(name, member_start, p_)) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_space();
        }
    }

    void skip_space() noexcept {
        const char* start = p_;
        while (p_ != end_ && is_json_space(*p_)) ++p_;
        if (p_ != start) canonical_ = false;
    }

    bool value(int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': return string(nullptr);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    bool object(int depth) {
        if (depth > static_cast<int>(shared::json_max_depth)) return false;
        std::optional<StringInfo> previous;
        return members(
            [&](StringInfo name, const char*, const char*) {
                // Written form: names in strictly ascending byte order (so none twice). Escaped
                // names are left to the full parse that rewrites a row not in written form.
                if (previous && (name.escaped || previous->escaped || !(previous->inner < name.inner))) canonical_ = false;
                previous = name;
                return value(depth);
            },
            Flag::enclosing);
    }

    bool array(int depth) {
        if (depth > static_cast<int>(shared::json_max_depth)) return false;
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            // The text may end right after '[' or ','.
            if (p_ == end_) return false;
            // Embeddings: most of a big store is arrays of numbers.
            if (*p_ == '-' || is_digit(*p_)) p_ = skip_number_list(p_, end_);
            if (!value(depth)) return false;
            if (p_ != end_ && *p_ == ',') {
                ++p_;
            } else {
                skip_space();
                if (p_ == end_) return false;
                if (*p_ == ']') {
                    ++p_;
                    return true;
                }
                if (*p_ != ',') return false;
                ++p_;
            }
            skip_space();
        }
    }

    bool literal(std::string_view word) noexcept {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
        p_ += word.size();
        return true;
    }

    /// JSON number grammar; the text is kept as written, so its form is never rewritten. A
    /// number too large for a double is refused, as the strict reader refuses it (a tiny one
    /// just reads as zero there, so it passes). Its decimal magnitude tells the few numbers
    /// that may be that large; for those, the digits are compared with the smallest text that
    /// rounds to infinity, so the verdict is the strict reader's correctly rounded one.
    /// Works on a local copy of the position: the compiler cannot keep `p_` in a register
    /// across reads of `char` data, which might alias it.
    bool number() noexcept {
        const char* const start = p_;
        const char* p = p_;
        const char* const end = end_;
        if (p != end && *p == '-') ++p;
        if (p == end) return false;
        // Decimal magnitude of the value: digits before the point, or minus the zeros after it.
        long magnitude = 0;
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            const char* digits = p;
            p = skip_digits(p, end);
            magnitude = p - digits;
        } else {
            return false;
        }
        if (p != end && *p == '.') {
            ++p;
            if (p == end || !is_digit(*p)) return false;
            const char* digits = p;
            p = skip_digits(p, end);
            if (magnitude == 0) magnitude = -static_cast<long>(std::find_if(digits, p, [](char c) { return c != '0'; }) - digits);
        }
        long exponent = 0;
        if (p != end && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool negative = p != end && *p == '-';
            if (p != end && (*p == '+' || *p == '-')) ++p;
            if (p == end || !is_digit(*p)) return false;
            // Saturated far above any magnitude a text can have (its digit count), so that the
            // sum below never misjudges, however many zeros the fraction starts with.
            for (; p != end && is_digit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), max_exponent);
            if (negative) exponent = -exponent;
        }
        p_ = p;
        if (magnitude + exponent > 300 &&
            beyond_double_range(std::string_view(start, static_cast<std::size_t>(p - start)), magnitude + exponent)) {
            return false;
        }
        return true;
    }

    static constexpr long max_exponent = 1'000'000'000'000'000L;

    static const char* skip_digits(const char* p, const char* end) noexcept {
        // Byte by byte: runs are short (embedding values), where word-at-a-time tricks measured slower.
        while (p != end && is_digit(*p)) ++p;
        return p;
    }

    /// Reads a string starting at its opening quote. Checks UTF-8 and escapes; an escape our
    /// writer would not produce (`\/`, `\u0041`, upper-case hex) clears the written-form flag.
    bool string(StringInfo* info) noexcept {
        if (p_ == end_ || *p_ != '"') return false;
        const char* const inner = ++p_;
        const char* const end = end_;
        bool escaped = false;
        for (;;) {
            const char* p = p_;
            while (end - p >= 16) {
                const unsigned plain = plain_text_bytes(p);
                p += plain;
                if (plain < 16) break;
            }
            while (p != end && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x80 && *p != '"' && *p != '\\') {
                ++p;
            }
            p_ = p;
            if (p == end) return false;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') break;
            if (c == '\\') {
                escaped = true;
                if (!escape()) return false;
            } else if (c < 0x20) {
                return false;
            } else if (!multibyte()) {
                return false;
            }
        }
        if (info != nullptr) *info = StringInfo{std::string_view(inner, static_cast<std::size_t>(p_ - inner)), escaped};
        ++p_;
        return true;
    }

    bool escape() noexcept {
        ++p_;
        if (p_ == end_) return false;
        switch (*p_++) {
            case '"':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': return true;
            case '/': canonical_ = false; return true;
            case 'u': break;
            default: return false;
        }
        const char* digits = p_;
        const auto code = read_hex4();
        if (!code) return false;
        if (*code >= 0xDC00 && *code <= 0xDFFF) return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            const auto low = read_hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            canonical_ = false;
            return true;
        }
        // Our writer escapes only control characters without a short form, in lower-case hex.
        const bool short_form = *code == '\b' || *code == '\f' || *code == '\n' || *code == '\r' || *code == '\t';
        if (*code >= 0x20 || short_form || (digits[3] >= 'A' && digits[3] <= 'F')) canonical_ = false;
        return true;
    }

    std::optional<std::uint32_t> read_hex4() noexcept {
        if (end_ - p_ < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(*p_++);
            if (h < 0) return std::nullopt;
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        return v;
    }

    /// One well-formed UTF-8 sequence of two to four bytes.
    bool multibyte() noexcept {
        const std::size_t length = shared::utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        p_ += length;
        return length != 0;
    }

    const char* p_;
    const char* end_;
    std::deque<std::string>& names_;
    bool canonical_ = true;
};

}  // namespace

bool is_row_value(std::string_view text) {
    std::deque<std::string> names;
    return Scanner(text, names).row_value();
}

std::expected<std::vector<Store>, ScanFailure> scan_store_file(std::string_view text, std::deque<std::string>& names) {
    return Scanner(text, names).document();
}

}  // namespace brain_store
