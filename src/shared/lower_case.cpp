#include "shared/lower_case.hpp"

#include "shared/text.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

namespace shared {
namespace {

struct LowerRun {
    char32_t first;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};

struct CodeRange {
    char32_t lo, hi;
};

#include "shared/lower_case_table.inc"

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) noexcept {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), c, [](char32_t v, const CodeRange& r) { return v < r.lo; });
    return it != ranges.begin() && c <= std::prev(it)->hi;
}

bool is_cased(char32_t c) noexcept { return in_ranges(cased_ranges, c); }
bool is_case_ignorable(char32_t c) noexcept { return in_ranges(case_ignorable_ranges, c); }

constexpr char32_t capital_sigma = 0x3A3;

/// Decodes the code point that ends just before byte `end`.
char32_t code_point_before(std::string_view text, std::size_t& end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    end = start;
    return next_code_point(text, probe);
}

/// Capital sigma at [at, after) becomes final sigma when a cased letter precedes it and none
/// follows it, case-ignorable characters (apostrophes, combining marks) skipped either way.
bool is_final_sigma(std::string_view text, std::size_t at, std::size_t after) noexcept {
    bool cased_before = false;
    for (std::size_t pos = at; pos > 0;) {
        const char32_t c = code_point_before(text, pos);
        if (is_case_ignorable(c)) continue;
        cased_before = is_cased(c);
        break;
    }
    if (!cased_before) return false;
    for (std::size_t pos = after; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (is_case_ignorable(c)) continue;
        return !is_cased(c);
    }
    return true;
}

}  // namespace

char32_t to_lower_simple(char32_t c) noexcept {
    const std::span runs(lower_runs);
    const auto it = std::upper_bound(runs.begin(), runs.end(), c, [](char32_t v, const LowerRun& r) { return v < r.first; });
    if (it == runs.begin()) return c;
    const LowerRun& run = *std::prev(it);
    const char32_t offset = c - run.first;
    if (offset % run.stride != 0 || offset / run.stride >= run.count) return c;
    return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
        for (const char ch : text) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
        return out;
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const char32_t c = next_code_point(text, pos);
        if (c == 0x130) {
            out += "i\xCC\x87";
        } else if (c == capital_sigma) {
            append_utf8(out, is_final_sigma(text, at, pos) ? char32_t{0x3C2} : char32_t{0x3C3});
        } else {
            append_utf8(out, to_lower_simple(c));
        }
    }
    return out;
}

}  // namespace shared
