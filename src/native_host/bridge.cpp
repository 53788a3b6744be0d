#include "native_host/bridge.hpp"

#include "shared/diagnostics.hpp"

#include "native_host/frame_io.hpp"
#include "native_host/method_table.hpp"
#include "shared/text.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace native_host {
namespace {

/// The largest message a browser sends to a host (64 MiB).
constexpr std::size_t max_browser_request = 64 * 1024 * 1024;

/// The reply's text as it will be sent: valid UTF-8 throughout (a raw result that is not gets
/// its invalid bytes replaced in a copy; one that is goes out uncopied).
ResponseText serialized(const Response& response) {
    auto text = serialize_response_pieces(response);
    if (!text) {
        auto fallback = Response::failure(fmt::format("failed to serialize response: {}", text.error()), response.id);
        text = serialize_response_pieces(fallback);
        if (!text) return {};
    }
    if (!shared::is_valid_utf8(text->result)) {
        text->before = text->joined();
        text->result = {};
    }
    text->before = shared::outgoing_text(std::move(text->before));
    return std::move(*text);
}

/// The table's own spelling of a method name, or nothing for a name the table does not know
/// (which may be megabytes long and must not be echoed twice).
std::string_view table_name(std::string_view method) {
    for (const auto& row : method_table()) {
        if (row.name == method) return row.name;
    }
    return {};
}

/// The bytes to send for `response`. The browser drops the whole connection for a message over
/// its limit, so such a reply is never written: the caller gets an error it can act on instead.
ResponseText deliverable(const Response& response, std::string_view method) {
    ResponseText out = serialized(response);
    if (out.size() <= browser_message_limit) return out;
    const auto text = fmt::format(
        "reply of {} bytes exceeds the browser's limit of {} bytes; ask for less "
        "(offset/limit, or fewer keys for brainPull)",
        out.size(), browser_message_limit);
    return serialized(Response::failure(method.empty() ? text : fmt::format("{} failed: {}", method, text), response.id));
}

std::expected<void, std::string> write_reply(int out_fd, const ResponseText& text) {
    const std::string_view pieces[] = {text.before, text.result, text.after};
    return write_frame(out_fd, pieces);
}

/// The work a reply leaves for after it is written (a brain-store operation's index), taken
/// out of it.
shared::UniqueFunction<void()> after_reply(Response& response) {
    if (!response.result) return {};
    auto* raw = std::get_if<RawJson>(&*response.result);
    return raw != nullptr ? std::move(raw->after_reply) : shared::UniqueFunction<void()>();
}

void send_framing_error(int out_fd, const std::string& description) {
    (void)write_reply(out_fd, serialized(Response::failure(fmt::format("framing error: {}", description), std::nullopt)));
}

}  // namespace

void serve(int in_fd, int out_fd) {
    FrameReader reader(in_fd);
    std::string error_text;
    for (;;) {
        char header[4];
        std::size_t got = 0;
        const auto header_status = reader.read_exact(header, sizeof header, got, error_text);
        if (header_status == ReadStatus::end_of_input) return;
        if (header_status == ReadStatus::error) return send_framing_error(out_fd, error_text);

        std::uint32_t length = 0;
        std::memcpy(&length, header, sizeof length);
        if (length > message_cap) {
            send_framing_error(out_fd, fmt::format("message too large: {} bytes (cap {})", length, message_cap));
            // Let the browser finish writing what it announced (it sends at most 64 MiB), so
            // that it reads the refusal rather than a broken pipe; bounded in bytes and time.
            reader.discard(std::min<std::size_t>(length, max_browser_request), 2000);
            return;
        }
        std::string body(length, '\0');
        const auto body_status = reader.read_exact(body.data(), length, got, error_text);
        if (body_status == ReadStatus::end_of_input) return send_framing_error(out_fd, "failed to fill whole buffer");
        if (body_status == ReadStatus::error) return send_framing_error(out_fd, error_text);

        auto request = parse_request(body);
        body = {};
        const std::string_view method = request ? table_name(request->method) : std::string_view();
        Response response = request ? dispatch(std::move(*request))
                                    : Response::failure(fmt::format("invalid JSON request: {}", request.error()), std::nullopt);
        // Taken before the reply goes out, so that it is released (unrun) whichever way this
        // ends, and run only once the reply is written: the extension need not wait for it.
        auto work = after_reply(response);
        if (auto written = write_reply(out_fd, deliverable(response, method)); !written) {
            shared::diagnostic("write failed, exiting: {}", written.error());
            return;
        }
        if (work) work();
    }
}

void run() { serve(STDIN_FILENO, STDOUT_FILENO); }

}  // namespace native_host
