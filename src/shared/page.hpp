#pragma once

#include "shared/json/json.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace shared {

/// A slice of a long list that a caller asks for, so that no reply has to carry it whole
/// (a browser refuses host messages over 1 MiB).
struct Page {
    std::size_t offset = 0;
    std::optional<std::size_t> limit;  ///< nothing: everything from `offset` on
    bool asked = false;                ///< whether the request named either; replies change only then

    /// The indices [begin, end) of a list of `size` items that the page covers.
    [[nodiscard]] std::size_t begin(std::size_t size) const noexcept { return offset < size ? offset : size; }
    [[nodiscard]] std::size_t end(std::size_t size) const noexcept {
        const std::size_t from = begin(size);
        return limit && *limit < size - from ? from + *limit : size;
    }
};

/// Cuts `list` (an array) down to the page, and sets "nextOffset" in `reply` when items remain
/// after it.
inline void apply_page(const Page& page, Json& list, Json& reply) {
    if (!page.asked || !list.is_array()) return;
    const std::size_t size = list.size(), begin = page.begin(size), end = page.end(size);
    Json slice = Json::array();
    for (std::size_t i = begin; i < end; ++i) slice.push_back(std::move(list[i]));
    list = std::move(slice);
    if (end < size) reply["nextOffset"] = end;
}

}  // namespace shared
