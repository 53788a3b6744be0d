#include "shared/page.hpp"

#include <fmt/format.h>

#include <limits>

namespace shared {

void apply_page(const Page& page, Json& list, Json& reply) {
    if (!page.asked || !list.is_array()) return;
    const std::size_t size = list.size(), begin = page.begin(size), end = page.end(size);
    Json slice = Json::array();
    for (std::size_t i = begin; i < end; ++i) slice.push_back(std::move(list[i]));
    list = std::move(slice);
    if (end < size) reply["nextOffset"] = end;
}

}  // namespace shared
