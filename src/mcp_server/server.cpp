#include "mcp_server/server.hpp"
#include "shared/version.hpp"

#include "mcp_server/tools.hpp"
#include "shared/diagnostics.hpp"
#include "shared/files.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>

namespace mcp_server {
namespace {

using shared::Json;
using shared::member;

constexpr int internal_error = -32603;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;

/// What `LineReader::next` found.
enum class LineKind {
    line,      ///< `text` holds the line
    too_long,  ///< a line over `line_cap` was read and dropped
    end_of_input,
};

struct NextLine {
    LineKind kind = LineKind::end_of_input;
    std::string_view text;  ///< valid until the next call; empty unless `kind` is `line`
};

/// Reads a descriptor one line at a time with one buffer of at most `cap` plus one read.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t cap = line_cap) : fd_(fd), cap_(cap) {}

    /// The next line without its line break. The bytes are as read (the caller judges them);
    /// the error is the system's description of a failed read.
    [[nodiscard]] std::expected<NextLine, std::string> next();

private:
    int fd_;
    std::size_t cap_;
    std::string buffer_;
    std::size_t consumed_ = 0;  ///< bytes of `buffer_` already handed out
    bool eof_ = false;
    bool dropping_ = false;  ///< inside a line over the cap: read on to its end, keep nothing
};

std::expected<NextLine, std::string> LineReader::next() {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    std::size_t scanned = 0;
    for (;;) {
        const auto newline = buffer_.find('\n', scanned);
        if (dropping_) {
            // Only the end of the long line matters; what precedes it is let go at once.
            if (newline != std::string::npos) {
                consumed_ = newline + 1;
                dropping_ = false;
                return NextLine{LineKind::too_long, {}};
            }
            buffer_.clear();
            scanned = 0;
            if (eof_) {
                dropping_ = false;
                return NextLine{LineKind::too_long, {}};
            }
        } else if (newline != std::string::npos) {
            consumed_ = newline + 1;
            if (newline > cap_) return NextLine{LineKind::too_long, {}};
            return NextLine{LineKind::line, std::string_view(buffer_).substr(0, newline)};
        } else if (buffer_.size() > cap_) {
            dropping_ = true;
            continue;
        } else if (eof_) {
            if (buffer_.empty()) return NextLine{};
            consumed_ = buffer_.size();
            return NextLine{LineKind::line, buffer_};
        } else {
            scanned = buffer_.size();
        }
        if (eof_) return NextLine{};
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + 65536);
        const ssize_t n = ::read(fd_, buffer_.data() + old_size, 65536);
        const int error = errno;
        buffer_.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0) {
            if (error == EINTR) continue;
            return std::unexpected(shared::errno_description(error));
        }
        if (n == 0) eof_ = true;
    }
}

/// The revision the last `initialize` agreed: the client's when this server speaks it, the
/// newest it speaks when the client asks for one it does not know (the client then decides
/// whether to go on), and the first revision for a request that names none.
Revision negotiate(const Json* params) {
    const Json* asked = params != nullptr ? member(*params, "protocolVersion") : nullptr;
    if (asked == nullptr || !asked->is_string()) return default_revision;
    return revision_named(asked->get_ref<const std::string&>()).value_or(newest_revision);
}

Json initialize_result(Revision agreed) {
    return Json{
        {"protocolVersion", name_of(agreed)},
        {"capabilities", {{"tools", Json::object()}}},
        {"serverInfo", {{"name", "orvane-brain"}, {"version", shared::version_text}}},
    };
}

Json list_tools(Revision revision) {
    Json tools = Json::array();
    for (const auto& tool : tool_table()) tools.push_back(tool_descriptor(tool, revision));
    return Json{{"tools", std::move(tools)}};
}

Answer call_tool(const std::optional<Json>& id, const Json* params, Revision revision) {
    const Json* name = params != nullptr ? member(*params, "name") : nullptr;
    const std::string tool_name = name != nullptr && name->is_string() ? name->get<std::string>() : std::string();
    const ToolSpec* tool = find_tool(tool_name);
    if (tool == nullptr) return {error(id, invalid_params, fmt::format("unknown tool: {}", tool_name))};
    const Json* arguments = member(*params, "arguments");
    ToolOutcome outcome = tool->call(arguments != nullptr ? *arguments : Json::object());
    return {result(id, tool_result(outcome, revision)), std::move(outcome.index_job)};
}

}  // namespace

Json result(const std::optional<Json>& id, Json value) {
    return Json{{"jsonrpc", "2.0"}, {"id", id.value_or(nullptr)}, {"result", std::move(value)}};
}

Json error(const std::optional<Json>& id, int code, std::string_view message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id.value_or(nullptr)}, {"error", {{"code", code}, {"message", message}}}};
}

Answer handle(Session& session, const Json& request) {
    std::optional<Json> id;
    if (const Json* given = member(request, "id")) id = *given;
    const Json* method_member = member(request, "method");
    const std::string method = method_member != nullptr && method_member->is_string() ? method_member->get<std::string>() : "";
    const Json* params = member(request, "params");
    if (params != nullptr && !params->is_object()) params = nullptr;
    // A notification (no id) is never answered and never runs a tool: its sender cannot hear
    // the outcome, and a save it did not ask to confirm is a save it cannot see fail.
    if (!id) return {};
    // An id is echoed exactly. A number the reader kept as a fraction (2.5, or an integer past
    // 64 bits such as 2^64) would come back as different text, so it is refused, like any id
    // that is no string or integer.
    if (id->is_number_float()) return {error(std::nullopt, invalid_request, "invalid request: id must be a string or an integer")};

    if (method == "ping") return {result(id, Json::object())};
    if (method == "initialize") {
        session.revision = negotiate(params);
        return {result(id, initialize_result(session.revision))};
    }
    if (method == "tools/list") return {result(id, list_tools(session.revision))};
    if (method == "tools/call") return call_tool(id, params, session.revision);
    if (method == "initialized" || method == "notifications/initialized" || method == "notifications/cancelled") {
        return {};
    }
    return {error(id, method_not_found, fmt::format("method not found: {}", method))};
}

Answer handle(const Json& request) {
    // One client per process: the process's session is that client's.
    static Session session;
    return handle(session, request);
}

void serve(int in_fd, int out_fd, Handler handler) {
    LineReader input(in_fd);
    for (;;) {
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
        // Work the request left for after its reply (a saved chat's index) is done once the
        // reply is written, before the next line is read; dropped unrun (the reply could not
        // be written), it releases what it holds.
        brain_store::IndexJob after_reply;
        try {
            Answer answer = handler(*request);
            after_reply = std::move(answer.after_reply);
            if (answer.reply) encoded = shared::dump_compact(*answer.reply).value_or(std::string());
        } catch (const std::exception& ex) {
            // One failed request must not end the server: answer it as an internal error.
            shared::diagnostic("internal error: {}", ex.what());
            if (const Json* id = member(*request, "id")) {
                encoded = shared::dump_compact(error(*id, internal_error, "internal error")).value_or(std::string());
            }
        }
        if (encoded && !encoded->empty()) {
            *encoded += '\n';
            if (!shared::write_outgoing(out_fd, std::move(*encoded))) return;
        }
        after_reply.run();
    }
}

void serve(int in_fd, int out_fd) { serve(in_fd, out_fd, handle); }

void run() {
    shared::set_diagnostic_source(shared::DiagnosticSource::tool_server);
    serve(STDIN_FILENO, STDOUT_FILENO, handle);
}

}  // namespace mcp_server
