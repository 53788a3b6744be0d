#pragma once

#include "brain_store/brain_store.hpp"
#include "shared/json/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace mcp_server {

/// Files the tool arguments as one memory: an `archive` row and its `archive_content` row,
/// sharing a new version-7 id, written with one locked brain-store push. Answers the text to
/// show the user, or an error text ("missing 'title'", "missing 'content'", the push's error),
/// with the push's index job for the caller to run once the reply is out.
[[nodiscard]] brain_store::WithIndexJob<std::string> save_chat(const shared::Json& arguments);

/// The content's words (split at runs of Unicode white space) joined by single spaces, cut to
/// 279 characters plus "…" when longer than 280 characters (Unicode scalar values).
[[nodiscard]] std::string derive_abstract(std::string_view content);

}  // namespace mcp_server
