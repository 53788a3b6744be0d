#pragma once

#include "shared/json.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace brain_store {

/// Compact JSON text with object members in ascending byte order: the operations answer with
/// text built from the store file's own bytes rather than with a tree.
using JsonText = std::string;

/// {`counts`, `schema`: 1}. `args` is ignored; never fails.
[[nodiscard]] std::expected<JsonText, std::string> status(const shared::Json& args);

/// {`keys`: every row key of `args.store` in ascending byte order, `store`}.
[[nodiscard]] std::expected<JsonText, std::string> keys(const shared::Json& args);

/// The largest message a browser takes from its native messaging host, in bytes.
inline constexpr std::size_t browser_message_limit = 1'048'576;

/// {`rows`: the rows named by `args.keys`, in request order, `store`}. A reply that would pass
/// `browser_message_limit` is an error naming its size so far, found before it is built
/// further, so memory stays bounded by the limit whatever the request asks for.
[[nodiscard]] std::expected<JsonText, std::string> pull(const shared::Json& args);

/// Inserts or replaces the rows of `args.stores` (store name → array of rows) by key under
/// the write lock, and answers {`counts`, `merged`: store name → number of new keys}.
[[nodiscard]] std::expected<JsonText, std::string> push(const shared::Json& args);

/// The steps of a push once the write lock of `dir` is held: load, merge `stores` (the push's
/// `args.stores`), save. Separate so that a caller can hold the lock itself.
[[nodiscard]] std::expected<JsonText, std::string> merge_and_save(const std::filesystem::path& dir,
                                                                  const shared::Json& stores);

}  // namespace brain_store
