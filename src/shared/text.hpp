#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared {

/// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

/// Length of the well-formed UTF-8 sequence at `pos` (no overlong forms, surrogates or values
/// above U+10FFFF), or 0 when the bytes there are not one.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) noexcept;

/// Decodes bytes as UTF-8, replacing every maximal invalid subsequence with U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

/// True for the code points Unicode lists as White_Space.
[[nodiscard]] bool is_unicode_space(char32_t c) noexcept;

/// Strips Unicode white space from both ends of valid UTF-8 text.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

/// Reads a whole unsigned 64-bit decimal number: digits only, one optional leading "+".
/// Empty text, a lone sign, any other character or overflow give nothing.
[[nodiscard]] std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept;

/// Decodes the next scalar value of valid UTF-8 text starting at `pos` and advances `pos`.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

/// Appends the UTF-8 encoding of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace shared
