#pragma once

#include "mcp_server/tools.hpp"
#include "shared/json/json.hpp"

#include <cstddef>

namespace mcp_server {

/// The most characters one tool result holds, its text and its structured value counted
/// together (clients refuse much larger tool output). The text is the value's serialised form,
/// so the value itself gets half.
inline constexpr std::size_t reply_char_limit = 100'000;
inline constexpr std::size_t value_char_limit = reply_char_limit / 2;

/// Hits or memories a call returns when it does not say, and at most.
inline constexpr std::size_t default_result_count = 10;
inline constexpr std::size_t max_result_count = 50;

/// What a listing shows of a memory's title and tags (read_memory shows more).
inline constexpr std::size_t listed_title_chars = 200;
inline constexpr std::size_t listed_tag_count = 20;
inline constexpr std::size_t listed_tag_chars = 60;
inline constexpr std::size_t listed_abstract_chars = 280;
/// What read_memory shows of them: with the id and the time, less than a part even when every
/// character is written as the longest escape, so that every part has room for content.
inline constexpr std::size_t read_title_chars = 500;
inline constexpr std::size_t read_tag_count = 50;
inline constexpr std::size_t read_tag_chars = 100;

[[nodiscard]] shared::Json search_input_schema();
[[nodiscard]] shared::Json search_output_schema();
[[nodiscard]] ToolOutcome search_brain(const shared::Json& arguments);

[[nodiscard]] shared::Json read_input_schema();
[[nodiscard]] shared::Json read_output_schema();
[[nodiscard]] ToolOutcome read_memory(const shared::Json& arguments);

[[nodiscard]] shared::Json recent_input_schema();
[[nodiscard]] shared::Json recent_output_schema();
[[nodiscard]] ToolOutcome recent_memories(const shared::Json& arguments);

}  // namespace mcp_server
