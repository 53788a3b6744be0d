#include "shared/unicode_lower.hpp"

#include "shared/text.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

namespace shared {
namespace {

struct CaseRun {
    char32_t first, last;
    std::uint8_t stride;  ///< 1: every code point of the run maps; 2: every other one
    std::int32_t delta;
};

struct SpecialLower {
    char32_t code;
    std::string_view lower;
};

struct CodeRange {
    char32_t first, last;
};

#include "shared/unicode_lower_table.inc"

constexpr char32_t capital_sigma = 0x3A3, small_sigma = 0x3C3, final_sigma = 0x3C2;

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) noexcept {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), c, [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

char32_t simple_lower(char32_t c) noexcept {
    const std::span runs(lower_runs);
    const auto it = std::upper_bound(runs.begin(), runs.end(), c, [](char32_t v, const CaseRun& r) { return v < r.first; });
    if (it == runs.begin()) return c;
    const auto& run = *std::prev(it);
    if (c > run.last || (c - run.first) % run.stride != 0) return c;
    return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

/// Skips case-ignorable code points from `pos` in one direction and tells whether the first
/// other code point is cased.
bool cased_after_ignorables(const std::u32string& text, std::size_t pos, int step) noexcept {
    for (auto i = static_cast<std::ptrdiff_t>(pos); i >= 0 && i < static_cast<std::ptrdiff_t>(text.size()); i += step) {
        const char32_t c = text[static_cast<std::size_t>(i)];
        if (!in_ranges(case_ignorable_ranges, c)) return in_ranges(cased_ranges, c);
    }
    return false;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::u32string codes;
    for (std::size_t pos = 0; pos < text.size();) codes += next_code_point(text, pos);

    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const char32_t c = codes[i];
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        } else if (c == capital_sigma) {
            const bool word_final = i > 0 && cased_after_ignorables(codes, i - 1, -1) && !cased_after_ignorables(codes, i + 1, 1);
            append_utf8(out, word_final ? final_sigma : small_sigma);
        } else {
            append_lower(out, c);
        }
    }
    return out;
}

void append_lower(std::string& out, char32_t c) {
    if (c == capital_sigma) {
        append_utf8(out, small_sigma);
    } else if (c < 0x80) {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (const auto special = std::ranges::find(special_lower, c, &SpecialLower::code); special != std::end(special_lower)) {
        out += special->lower;
    } else {
        append_utf8(out, simple_lower(c));
    }
}

}  // namespace shared
