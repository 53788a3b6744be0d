#include "native_host/envelope.hpp"

#include "shared/json/typed.hpp"

#include <fmt/format.h>

namespace native_host {
namespace {

std::size_t end_of_value(std::string_view body) {
    std::size_t end = body.size();
    while (end > 0 && (body[end - 1] == ' ' || body[end - 1] == '\n' || body[end - 1] == '\r' || body[end - 1] == '\t')) --end;
    return end;
}

}  // namespace

std::expected<Request, std::string> parse_request(std::string_view body) {
    auto parsed = shared::parse_json(body, shared::LoneSurrogates::replace);
    if (!parsed) return std::unexpected(parsed.error());
    const auto at_end = [&](const std::string& problem) {
        return fmt::format("{} at {}", problem, shared::describe_position(body, end_of_value(body)));
    };
    if (!parsed->is_object()) return std::unexpected(at_end(shared::invalid_type(*parsed, "struct Request")));
    Request request;
    auto& object = parsed->get_ref<Json::object_t&>();
    if (const auto it = object.find("id"); it != object.end() && !it->second.is_null()) {
        auto id = shared::read_u64(it->second);
        if (!id) return std::unexpected(at_end(id.error()));
        request.id = *id;
    }
    const auto method = object.find("method");
    if (method == object.end()) return std::unexpected(at_end("missing field `method`"));
    auto method_name = shared::read_text(std::move(method->second));
    if (!method_name) return std::unexpected(at_end(method_name.error()));
    request.method = std::move(*method_name);
    if (const auto it = object.find("token"); it != object.end() && !it->second.is_null()) {
        auto token = shared::read_text(std::move(it->second));
        if (!token) return std::unexpected(at_end(token.error()));
        request.token = std::move(*token);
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
