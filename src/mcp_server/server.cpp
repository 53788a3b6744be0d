#include "mcp_server/server.hpp"
#include "shared/version.hpp"

#include "mcp_server/line_reader.hpp"
#include "mcp_server/save_chat.hpp"
#include "mcp_server/tool_descriptor.hpp"
#include "shared/after_reply.hpp"
#include "shared/diagnostics.hpp"
#include "shared/outgoing.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>

namespace mcp_server {
namespace {

using shared::Json;
using shared::member;

constexpr int internal_error = -32603;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr std::string_view default_protocol_version = "2024-11-05";

Json initialize_result(const Json* params) {
    const Json* asked = params != nullptr ? member(*params, "protocolVersion") : nullptr;
    return Json{
        {"protocolVersion", asked != nullptr && asked->is_string() ? *asked : Json(default_protocol_version)},
        {"capabilities", {{"tools", Json::object()}}},
        {"serverInfo", {{"name", "orvane-brain"}, {"version", shared::version_text}}},
    };
}

Json call_tool(const std::optional<Json>& id, const Json* params) {
    const Json* name = params != nullptr ? member(*params, "name") : nullptr;
    const std::string tool = name != nullptr && name->is_string() ? name->get<std::string>() : std::string();
    if (tool != save_chat_tool_name) return error(id, invalid_params, fmt::format("unknown tool: {}", tool));
    const Json* arguments = member(*params, "arguments");
    const auto saved = save_chat(arguments != nullptr ? *arguments : Json::object());
    Json content = Json::array({{{"type", "text"}, {"text", saved ? *saved : fmt::format("Save failed: {}", saved.error())}}});
    Json value{{"content", std::move(content)}};
    if (!saved) value["isError"] = true;
    return result(id, std::move(value));
}

}  // namespace

Json result(const std::optional<Json>& id, Json value) {
    return Json{{"jsonrpc", "2.0"}, {"id", id.value_or(nullptr)}, {"result", std::move(value)}};
}

Json error(const std::optional<Json>& id, int code, std::string_view message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id.value_or(nullptr)}, {"error", {{"code", code}, {"message", message}}}};
}

std::optional<Json> handle(const Json& request) {
    std::optional<Json> id;
    if (const Json* given = member(request, "id")) id = *given;
    const Json* method_member = member(request, "method");
    const std::string method = method_member != nullptr && method_member->is_string() ? method_member->get<std::string>() : "";
    const Json* params = member(request, "params");
    if (params != nullptr && !params->is_object()) params = nullptr;
    // A notification (no id) is never answered and never runs a tool: its sender cannot hear
    // the outcome, and a save it did not ask to confirm is a save it cannot see fail.
    if (!id) return std::nullopt;
    // An id is echoed exactly. A number the reader kept as a fraction (2.5, or an integer past
    // 64 bits such as 2^64) would come back as different text, so it is refused, like any id
    // that is no string or integer.
    if (id->is_number_float()) return error(std::nullopt, invalid_request, "invalid request: id must be a string or an integer");

    if (method == "ping") return result(id, Json::object());
    if (method == "initialize") return result(id, initialize_result(params));
    if (method == "tools/list") return result(id, Json{{"tools", Json::array({save_chat_tool_descriptor()})}});
    if (method == "tools/call") return call_tool(id, params);
    if (method == "initialized" || method == "notifications/initialized" || method == "notifications/cancelled") {
        return std::nullopt;
    }
    return error(id, method_not_found, fmt::format("method not found: {}", method));
}

void serve(int in_fd, int out_fd, Handler handler) {
    // Work a request left for after its reply (a saved chat's index) is done before the next
    // line is read, and whatever way the loop ends.
    struct LeftWork {
        ~LeftWork() { shared::run_after_reply_work(); }
    } const left_work;
    LineReader input(in_fd);
    for (;;) {
        shared::run_after_reply_work();
        auto line = input.next();
        if (!line) {
            shared::diagnostic("stdin read error: {}", line.error());
            return;
        }
        if (line->kind == LineKind::end_of_input) return;
        if (line->kind == LineKind::too_long) {
            shared::diagnostic("ignoring a line over {} bytes", line_cap);
            continue;
        }
        // A bad line is one bad message, never the end of the conversation.
        if (!shared::is_valid_utf8(line->text)) {
            shared::diagnostic("ignoring a line that is not valid UTF-8");
            continue;
        }
        const std::string_view text = shared::trim(line->text);
        if (text.empty()) continue;
        auto request = shared::parse_json(text, shared::LoneSurrogates::replace);
        if (!request) {
            shared::diagnostic("ignoring non-JSON line: {}", request.error());
            continue;
        }
        std::optional<std::string> encoded;
        try {
            if (const auto reply = handler(*request)) encoded = shared::dump_compact(*reply).value_or(std::string());
        } catch (const std::exception& ex) {
            // One failed request must not end the server: answer it as an internal error.
            shared::diagnostic("internal error: {}", ex.what());
            if (const Json* id = member(*request, "id")) {
                encoded = shared::dump_compact(error(*id, internal_error, "internal error")).value_or(std::string());
            }
        }
        if (!encoded || encoded->empty()) continue;
        *encoded += '\n';
        if (!shared::write_outgoing(out_fd, std::move(*encoded))) return;
    }
}

void serve(int in_fd, int out_fd) { serve(in_fd, out_fd, handle); }

void run() {
    shared::set_diagnostic_source(shared::DiagnosticSource::tool_server);
    serve(STDIN_FILENO, STDOUT_FILENO, handle);
}

}  // namespace mcp_server
