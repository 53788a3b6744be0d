#include "native_host/method_table.hpp"

#include "native_host/system_methods.hpp"

#include <array>

namespace native_host {
namespace {

constexpr std::array rows{
    MethodRow{"ping", [](const Json&) -> OpResult { return ping(); }},
    MethodRow{"runAgent", [](const Json&) -> OpResult { return std::unexpected(std::string("runAgent: not implemented yet")); },
              OnError::as_is},
};

}  // namespace

std::span<const MethodRow> method_table() noexcept { return rows; }

}  // namespace native_host
