#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// Reading members of a row straight from the store file's JSON text, without building a
/// tree: a search looks at a few members of every memory, and a tree of each would cost more
/// than the search. The text is a value the store file holds; every reader here is bounded by
/// it and answers nothing, rather than guessing, for what is not the JSON it expects.

/// The text of the top-level member `name` of the JSON object `object`, or nothing (not an
/// object, no such member).
[[nodiscard]] std::optional<std::string_view> member_text(std::string_view object, std::string_view name);

/// Decodes the JSON string `text` (quotes included) into `out`, replacing its content; false
/// when `text` is not one. Escapes of lone surrogates become U+FFFD.
bool decode_string(std::string_view text, std::string& out);

/// `decode_string` for the inside of a string, without its quotes.
bool unescape_into(std::string_view inner, std::string& out);

/// The member `name` of `object` when it is a string, decoded into `out`; empty otherwise.
void string_member(std::string_view object, std::string_view name, std::string& out);
[[nodiscard]] std::string string_member(std::string_view object, std::string_view name);

/// The string elements of the array member `name` of `object`, decoded; others are skipped.
[[nodiscard]] std::vector<std::string> string_elements(std::string_view object, std::string_view name);

/// Hands each element of the JSON array `text` to `visit` as its text; false when `text` is
/// not an array.
bool for_each_element(std::string_view text, const std::function<void(std::string_view)>& visit);

}  // namespace brain_store
