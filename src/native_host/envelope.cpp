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

std::expected<std::string, std::string> serialize_response(const Response& response) {
    std::string out = response.ok ? R"({"ok":true)" : R"({"ok":false)";
    if (response.ok) {
        out += R"(,"result":)";
        if (!response.result) {
            out += "null";
        } else if (const auto* raw = std::get_if<RawJson>(&*response.result)) {
            out += raw->text;
        } else {
            auto text = shared::dump_compact(std::get<Json>(*response.result));
            if (!text) return std::unexpected(text.error());
            out += *text;
        }
    } else {
        auto text = shared::dump_compact(Json(response.error.value_or("")));
        if (!text) return std::unexpected(text.error());
        out += R"(,"error":)";
        out += *text;
    }
    if (response.id) fmt::format_to(std::back_inserter(out), R"(,"id":{})", *response.id);
    out += '}';
    return out;
}

}  // namespace native_host
