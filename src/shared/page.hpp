#pragma once

#include "shared/json/json.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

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
void apply_page(const Page& page, Json& list, Json& reply);

}  // namespace shared
