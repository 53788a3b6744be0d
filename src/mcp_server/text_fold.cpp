#include "mcp_server/text_fold.hpp"

#include "shared/text.hpp"
#include "shared/unicode_lower.hpp"

#include <array>

namespace mcp_server {
namespace {

constexpr char32_t final_sigma = 0x3C2, small_sigma = 0x3C3;

constexpr std::array<char, 128> ascii_lower = [] {
    std::array<char, 128> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return table;
}();

/// Folds the code point at `pos` (not ASCII) and advances past it.
void fold_code_point(std::string& out, std::string_view text, std::size_t& pos) {
    if (shared::utf8_sequence_length(text, pos) == 0) {
        shared::append_utf8(out, 0xFFFD);
        ++pos;
        return;
    }
    const char32_t c = shared::next_code_point(text, pos);
    if (c == final_sigma) {
        shared::append_utf8(out, small_sigma);
    } else {
        shared::append_lower(out, c);
    }
}

}  // namespace

void fold_append(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Most text is ASCII: runs of it fold byte by byte through a table.
        const std::size_t run_start = pos;
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
        if (pos > run_start) {
            const std::size_t at = out.size();
            out.resize(at + (pos - run_start));
            for (std::size_t i = run_start; i < pos; ++i) out[at + (i - run_start)] = ascii_lower[static_cast<unsigned char>(text[i])];
        }
        if (pos < text.size()) fold_code_point(out, text, pos);
    }
}

std::string fold(std::string_view text) {
    std::string out;
    fold_append(out, text);
    return out;
}

std::size_t unfolded_offset(std::string_view text, std::size_t folded_offset) {
    std::size_t folded = 0;
    std::string piece;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            ++folded;
        } else {
            piece.clear();
            fold_code_point(piece, text, pos);
            folded += piece.size();
        }
        if (folded > folded_offset) return start;
    }
    return text.size();
}

}  // namespace mcp_server
