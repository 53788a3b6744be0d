#include "shared/page.hpp"

#include <fmt/format.h>

#include <limits>

namespace shared {
namespace {

std::expected<std::optional<std::size_t>, std::string> whole_number(const Json& args, const char* name) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(name);
    if (it == args.end() || it->is_null()) return std::nullopt;
    // 20.0 is as whole as 20; 2.5, -1, "3" and true are not.
    if (it->is_number_unsigned()) return static_cast<std::size_t>(it->get<std::uint64_t>());
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (value >= 0 && value <= 9.0e15 && value == static_cast<double>(static_cast<std::uint64_t>(value))) {
            return static_cast<std::size_t>(value);
        }
    }
    return std::unexpected(fmt::format("args.{} must be a whole number of at least 0", name));
}

}  // namespace

std::expected<Page, std::string> page_from_args(const Json& args) {
    auto offset = whole_number(args, "offset");
    if (!offset) return std::unexpected(offset.error());
    auto limit = whole_number(args, "limit");
    if (!limit) return std::unexpected(limit.error());
    return Page{offset->value_or(0), *limit, offset->has_value() || limit->has_value()};
}

void apply_page(const Page& page, Json& list, Json& reply) {
    if (!page.asked || !list.is_array()) return;
    const std::size_t size = list.size(), begin = page.begin(size), end = page.end(size);
    Json slice = Json::array();
    for (std::size_t i = begin; i < end; ++i) slice.push_back(std::move(list[i]));
    list = std::move(slice);
    if (end < size) reply["nextOffset"] = end;
}

}  // namespace shared
