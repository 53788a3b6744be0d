#pragma once

#include "shared/json/json.hpp"
#include "shared/unique_function.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace native_host {

using shared::Json;

/// JSON text already written compactly with sorted members, for operations that answer with
/// stored bytes instead of building a tree (the brain store's rows, for instance), with the
/// work such an operation leaves for after the reply is written (its store's index), which
/// owns what it holds: dropped unrun, it releases it.
struct RawJson {
    std::string text;
    shared::UniqueFunction<void()> after_reply;
};

/// What an operation answers with on success.
using Reply = std::variant<Json, RawJson>;

/// Every bridge operation yields a JSON value or an error text.
using OpResult = std::expected<Reply, std::string>;

/// One request as the extension sends it.
struct Request {
    std::optional<std::uint64_t> id;
    std::string method;
    Json args;  ///< null when absent
    std::optional<std::string> token;
};

/// The answer envelope: `ok`, then `result` or `error`, then `id` when the request had one.
struct Response {
    bool ok = false;
    std::optional<Reply> result;
    std::optional<std::string> error;
    std::optional<std::uint64_t> id;

    [[nodiscard]] static Response success(Reply value, std::optional<std::uint64_t> id) {
        return Response{true, std::move(value), std::nullopt, id};
    }
    [[nodiscard]] static Response failure(std::string text, std::optional<std::uint64_t> id) {
        return Response{false, std::nullopt, std::move(text), id};
    }
};

/// Reads a frame body as a request; the error describes the problem with its line and column.
[[nodiscard]] std::expected<Request, std::string> parse_request(std::string_view body);

/// The envelope's text in three pieces. A raw result is not copied into it: `result` views the
/// response's own text (valid as long as the response), so a reply of hundreds of kilobytes is
/// sent from where the operation built it. Otherwise `result` is empty and `before` holds all
/// but `after`.
struct ResponseText {
    std::string before;
    std::string_view result;
    std::string after;

    [[nodiscard]] std::size_t size() const noexcept { return before.size() + result.size() + after.size(); }
    [[nodiscard]] std::string joined() const;
};

/// Compact text of the envelope, members in the order ok, result, error, id.
/// Fails only when a value cannot be written (invalid UTF-8 in a text).
[[nodiscard]] std::expected<ResponseText, std::string> serialize_response_pieces(const Response& response);
[[nodiscard]] std::expected<std::string, std::string> serialize_response(const Response& response);

}  // namespace native_host
