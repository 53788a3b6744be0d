#pragma once

#include "brain_store/loaded_stores.hpp"

#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

enum class ScanFailure {
    blank,        ///< nothing but white space
    not_a_store,  ///< not strict JSON, or not an object whose `stores` member is an object
};

/// Checks a store file strictly (JSON grammar, UTF-8, escapes, nesting depth) in one pass and
/// locates its stores and rows without building a tree: rows are opaque byte spans, of which
/// only the key is read. Stores come in ascending byte order of names. A name given twice is
/// refused wherever the scan can see it; inside a row that is not in written form (flagged,
/// not rewritten) only a full parse of that row can tell, which is the caller's job.
/// Names that had escapes are unescaped into `names`, which the views then point into.
[[nodiscard]] std::expected<std::vector<Store>, ScanFailure> scan_store_file(std::string_view text, std::deque<std::string>& names);

/// Whether `text` is exactly one JSON value, checked as strictly as the scan checks a row's
/// value, with nothing before or after it.
[[nodiscard]] bool is_row_value(std::string_view text);

}  // namespace brain_store
