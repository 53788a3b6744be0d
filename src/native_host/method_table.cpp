#include "native_host/method_table.hpp"

#include "brain_store/brain_store.hpp"
#include "native_host/system_methods.hpp"

#include <array>

namespace native_host {
namespace {

/// Brain store operations answer with the store file's own bytes, passed on untouched.
template <auto operation>
OpResult raw_json(const Json& args) {
    auto text = operation(args);
    if (!text) return std::unexpected(std::move(text.error()));
    return RawJson{std::move(*text)};
}

constexpr std::array rows{
    MethodRow{"ping", [](const Json&) -> OpResult { return ping(); }},
    MethodRow{"runAgent", [](const Json&) -> OpResult { return std::unexpected(std::string("runAgent: not implemented yet")); },
              OnError::as_is},
    MethodRow{"brainStatus", raw_json<brain_store::status>},
    MethodRow{"brainKeys", raw_json<brain_store::keys>},
    MethodRow{"brainPull", raw_json<brain_store::pull>},
    MethodRow{"brainPush", raw_json<brain_store::push>},
};

}  // namespace

std::span<const MethodRow> method_table() noexcept { return rows; }

}  // namespace native_host
