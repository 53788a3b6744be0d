#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// One row as it stands in the store file.
struct ScannedRow {
    std::string key;               ///< the member name, unescaped
    std::string_view member;       ///< `"key":value`, from the name's opening quote to the value's end
    std::uint32_t value_offset = 0;  ///< where the value starts inside `member`
    /// The member is already in the form this program writes: no white space, object members
    /// in strictly ascending byte order, strings escaped the way our writer escapes them.
    bool canonical = false;
};

/// One member of the file's `stores` object.
struct ScannedStore {
    std::string name;               ///< unescaped
    bool is_object = false;
    std::string_view value;         ///< the whole value text (only kept for non-objects)
    bool canonical = false;         ///< for non-objects: `value` is in our written form
    std::vector<ScannedRow> rows;   ///< for objects: in ascending byte order of keys
};

enum class ScanFailure {
    blank,        ///< nothing but white space
    not_a_store,  ///< not strict JSON, or not an object whose `stores` member is an object
};

/// Checks a store file strictly (JSON grammar, UTF-8, escapes, nesting depth) in one pass and
/// locates its stores and rows without building a tree: rows are opaque byte spans, of which
/// only the key is read. Stores come in ascending byte order of names. A name given twice is
/// refused wherever the scan can see it; inside a row that is not in written form (flagged,
/// not rewritten) only a full parse of that row can tell, which is the caller's job.
[[nodiscard]] std::expected<std::vector<ScannedStore>, ScanFailure> scan_store_file(std::string_view text);

}  // namespace brain_store
