#include "native_host/dispatch.hpp"

#include "native_host/method_table.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace native_host {

Response dispatch(Request request) {
    const auto table = method_table();
    const auto row = std::ranges::find(table, std::string_view(request.method), &MethodRow::name);
    if (row == table.end()) return Response::failure(fmt::format("Unknown method: {}", request.method), request.id);

    OpResult outcome = [&]() -> OpResult {
        try {
            return row->call(request.args);
        } catch (const std::exception& ex) {
            // An operation bug must not take the bridge down; report it like any failure.
            return std::unexpected(fmt::format("internal error: {}", ex.what()));
        }
    }();
    if (outcome) return Response::success(std::move(*outcome), request.id);
    if (row->on_error == OnError::as_is) return Response::failure(std::move(outcome.error()), request.id);
    return Response::failure(fmt::format("{} failed: {}", request.method, outcome.error()), request.id);
}

}  // namespace native_host
