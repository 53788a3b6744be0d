#include "menu_bar/api_port.hpp"

#include "shared/json/json.hpp"
#include "shared/loopback.hpp"
#include "shared/text.hpp"
#include "platform/socket_owner.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <mutex>

namespace menu_bar {
namespace {

std::mutex state_mutex;
ApiState state;

constexpr std::string_view record_prefix = "[orvane-helper] ";

}  // namespace

void note_server_record(sync_server::LogLevel level, std::string_view text) {
    if (text.starts_with(record_prefix)) text.remove_prefix(record_prefix.size());
    const std::lock_guard lock(state_mutex);
    // The server records exactly one "listening" line when it binds; every warning means it is
    // not (or no longer) serving, and so does its clean end.
    if (level == sync_server::LogLevel::info && text.find("listening on") != std::string_view::npos) {
        state = {ApiState::Phase::serving, {}};
    } else if (level == sync_server::LogLevel::warning || text.find("exited") != std::string_view::npos) {
        state = {ApiState::Phase::stopped, std::string(text)};
    }
}

ApiState api_state() {
    const std::lock_guard lock(state_mutex);
    return state;
}

namespace {

using Clock = std::chrono::steady_clock;

// The whole answer of our status route is well under this; more is not ours.
constexpr std::size_t answer_cap = 16 * 1024;

// A holder that closes early is an answer, not a reason to die (the program ignores SIGPIPE
// as well; this keeps the call safe wherever it runs).
#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL;
#else
constexpr int send_flags = 0;
#endif

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

/// A version as the window may show it: whatever answers on the port chose its text, so only
/// its first characters are kept.
std::string shortened(std::string_view version) {
    const auto text = shared::utf8_lossy(version);
    std::size_t at = 0;
    for (std::size_t shown = 0; at < text.size() && shown < shown_version_length; ++shown) (void)shared::next_code_point(text, at);
    if (at >= text.size()) return text;
    return text.substr(0, at) + "…";
}

bool is_status(std::string_view answer, std::string_view code) {
    return answer.starts_with(fmt::format("HTTP/1.1 {} ", code)) || answer.starts_with(fmt::format("HTTP/1.0 {} ", code));
}

// Our status answer: a 200 whose body is an object with "ok": true, a "version" text and the
// bank's probe count; or our refusal of a program of another user: a 403 whose body is an
// object with "ok": false, an "error" text and a "version" text.
std::optional<std::string> our_version(const std::string& answer) {
    const bool served = is_status(answer, "200");
    if (!served && !is_status(answer, "403")) return std::nullopt;
    const auto body_at = answer.find("\r\n\r\n");
    if (body_at == std::string::npos) return std::nullopt;
    const auto body = shared::parse_json(std::string_view(answer).substr(body_at + 4));
    if (!body || !body->is_object()) return std::nullopt;
    const auto ok = body->find("ok");
    const auto version = body->find("version");
    if (ok == body->end() || *ok != served || version == body->end() || !version->is_string()) return std::nullopt;
    if (served ? !body->contains("probeCount") : !body->contains("error")) return std::nullopt;
    return shortened(version->get_ref<const std::string&>());
}

/// Whether the program listening on `port` runs as another user.
bool held_by_another_user(unsigned short port) {
    const auto owner = platform::loopback_listener_owner(port);
    return owner.kind == platform::SocketOwner::Kind::user && owner.uid != ::geteuid();
}

/// What answers on 127.0.0.1:`port`, as a client learns it.
PortHolder who_answers_port(unsigned short port, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto connected = shared::connect_loopback(port, deadline);
    if (!connected) {
        // Refused: nothing listens. Without a socket of our own nothing can be learnt, and a
        // connect left hanging means a listener: saying "nobody" would be a guess either way.
        if (connected.error() == shared::LoopbackFailure::refused) return {};
        return {PortHolder::Kind::another_program, {}};
    }
    const auto& socket = *connected;
    const std::string request = fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
    std::size_t sent = 0;
    while (sent < request.size()) {
        if (!wait_for(socket.get(), POLLOUT, deadline)) return {PortHolder::Kind::another_program, {}};
        const auto n = ::send(socket.get(), request.data() + sent, request.size() - sent, send_flags);
        if (n < 0 && errno != EINTR && errno != EAGAIN) return {PortHolder::Kind::another_program, {}};
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    while (answer.size() < answer_cap) {
        if (!wait_for(socket.get(), POLLIN, deadline)) break;
        const auto n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        // A server that keeps the connection open has said all once the body parses.
        if (auto version = our_version(answer)) return {PortHolder::Kind::this_program, std::move(*version)};
    }
    if (auto version = our_version(answer)) return {PortHolder::Kind::this_program, std::move(*version)};
    return {PortHolder::Kind::another_program, {}};
}

}  // namespace

PortHolder who_holds_port(unsigned short port, std::chrono::milliseconds limit) {
    auto holder = who_answers_port(port, limit);
    if (holder.kind != PortHolder::Kind::nobody) holder.another_user = held_by_another_user(port);
    return holder;
}

}  // namespace menu_bar
