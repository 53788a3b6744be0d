#include "native_host/envelope.hpp"

#include <fmt/format.h>

namespace native_host {
namespace {

using shared::describe_json_value;

std::size_t end_of_value(std::string_view body) {
    std::size_t end = body.size();
    while (end > 0 && (body[end - 1] == ' ' || body[end - 1] == '\n' || body[end - 1] == '\r' || body[end - 1] == '\t')) --end;
    return end;
}

}  // namespace

std::expected<Request, std::string> parse_request(std::string_view body) {
    auto parsed = shared::parse_json(body, shared::LoneSurrogates::replace);
    if (!parsed) return std::unexpected(parsed.error());
    const auto where = [&] { return shared::describe_position(body, end_of_value(body)); };
    if (!parsed->is_object()) {
        return std::unexpected(fmt::format("invalid type: {}, expected struct Request at {}", describe_json_value(*parsed), where()));
    }
    Request request;
    auto& object = parsed->get_ref<Json::object_t&>();
    if (const auto it = object.find("id"); it != object.end() && !it->second.is_null()) {
        if (it->second.is_number_unsigned()) {
            request.id = it->second.get<std::uint64_t>();
        } else if (it->second.is_number_integer()) {
            return std::unexpected(fmt::format("invalid value: {}, expected u64 at {}", describe_json_value(it->second), where()));
        } else {
            return std::unexpected(fmt::format("invalid type: {}, expected u64 at {}", describe_json_value(it->second), where()));
        }
    }
    const auto method = object.find("method");
    if (method == object.end()) return std::unexpected(fmt::format("missing field `method` at {}", where()));
    if (!method->second.is_string()) {
        return std::unexpected(fmt::format("invalid type: {}, expected a string at {}", describe_json_value(method->second), where()));
    }
    request.method = std::move(method->second.get_ref<std::string&>());
    if (const auto it = object.find("token"); it != object.end() && !it->second.is_null()) {
        if (!it->second.is_string()) {
            return std::unexpected(fmt::format("invalid type: {}, expected a string at {}", describe_json_value(it->second), where()));
        }
        request.token = std::move(it->second.get_ref<std::string&>());
    }
    if (const auto it = object.find("args"); it != object.end()) request.args = std::move(it->second);
    return request;
}

std::string ResponseText::joined() const {
    std::string out;
    out.reserve(size());
    out += before;
    out += result;
    out += after;
    return out;
}

std::expected<ResponseText, std::string> serialize_response_pieces(const Response& response) {
    ResponseText out;
    out.before = response.ok ? R"({"ok":true)" : R"({"ok":false)";
    if (response.ok) {
        out.before += R"(,"result":)";
        if (!response.result) {
            out.before += "null";
        } else if (const auto* raw = std::get_if<RawJson>(&*response.result)) {
            out.result = raw->text;
        } else {
            auto text = shared::dump_compact(std::get<Json>(*response.result));
            if (!text) return std::unexpected(text.error());
            out.before += *text;
        }
    } else {
        auto text = shared::dump_compact(Json(response.error.value_or("")));
        if (!text) return std::unexpected(text.error());
        out.before += R"(,"error":)";
        out.before += *text;
    }
    if (response.id) fmt::format_to(std::back_inserter(out.after), R"(,"id":{})", *response.id);
    out.after += '}';
    return out;
}

std::expected<std::string, std::string> serialize_response(const Response& response) {
    auto pieces = serialize_response_pieces(response);
    if (!pieces) return std::unexpected(pieces.error());
    return pieces->joined();
}

}  // namespace native_host
