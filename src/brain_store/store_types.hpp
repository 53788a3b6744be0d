#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// One row: the member text `"key":value` as the store file holds it (compact, members sorted
/// by name), seen through views into the file's bytes or into texts kept beside them.
struct Row {
    std::string_view key;            ///< unescaped
    std::string_view member;         ///< from the key's opening quote to the value's end
    std::uint32_t value_offset = 0;  ///< where the value starts inside `member`
    /// The member is in the form this program writes: no white space, object members in
    /// strictly ascending byte order, strings escaped the way our writer escapes them.
    bool written_form = true;

    [[nodiscard]] std::string_view value() const noexcept { return member.substr(value_offset); }
};

/// One member of the file's `stores` object: an object of rows in ascending byte order of
/// keys, or any other JSON value, carried along untouched.
struct Store {
    std::string name;
    bool is_object = true;
    std::string_view value;    ///< the value's text (for an object, as it was read; empty for one added since)
    bool written_form = true;  ///< for such a value
    std::vector<Row> rows;
};

}  // namespace brain_store
