#include "sync_server/http_session.hpp"

#include "shared/diagnostics.hpp"

#include "sync_server/answers.hpp"
#include "sync_server/response_reader.hpp"
#include "sync_server/response_store.hpp"
#include "sync_server/stored_responses.hpp"
#include "platform/socket_owner.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <iterator>
#include <cstdio>
#include <limits>
#include <optional>

namespace sync_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

enum class HttpVersion { http10, http11 };
enum class KeepAlive { no, yes };

/// The status line and headers of an answer, ending with the empty line, written as text in
/// one go: an answer here carries a handful of fixed headers, and building them as text is
/// far cheaper per request than a general message object.
std::string response_head(const Answer& answer, HttpVersion version, std::size_t content_length, KeepAlive keep_alive) {
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(answer.status));
    std::string head;
    head.reserve(256);
    fmt::format_to(std::back_inserter(head), "HTTP/1.{} {} {}\r\n", version == HttpVersion::http10 ? 0 : 1, answer.status,
                   std::string_view(reason.data(), reason.size()));
    if (!answer.content_type.empty()) fmt::format_to(std::back_inserter(head), "Content-Type: {}\r\n", answer.content_type);
    if (!answer.allow.empty()) fmt::format_to(std::back_inserter(head), "Allow: {}\r\n", answer.allow);
    if (answer.cors != Cors::none) {
        head += "Access-Control-Allow-Origin: *\r\n";
        head += answer.cors == Cors::preflight ? "Access-Control-Allow-Methods: *\r\nAccess-Control-Allow-Headers: *\r\n"
                                               : "Access-Control-Expose-Headers: *\r\n";
        head += "Vary: origin, access-control-request-method, access-control-request-headers\r\n";
    }
    fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", content_length);
    // Each version's default needs no header; the other choice is said out loud.
    if (version == HttpVersion::http11 && keep_alive == KeepAlive::no) head += "Connection: close\r\n";
    if (version == HttpVersion::http10 && keep_alive == KeepAlive::yes) head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

constexpr std::size_t header_limit = 64 * 1024;
/// Most bytes read away from a connection being closed with a request body still unread.
constexpr std::size_t drain_limit = 4 * 1024 * 1024;
constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view json_type = "application/json";

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view beast_view(std::string_view s) { return {s.data(), s.size()}; }

std::optional<std::string_view> field_of(const http::request_header<>& head, http::field name) {
    const auto found = head.find(name);
    if (found == head.end()) return std::nullopt;
    return view(found->value());
}

Answer json_answer(std::string body, unsigned status = 200) { return Answer{status, std::move(body), json_type, {}, Cors::simple}; }

/// Whether the process at the other end of `socket` may be served: only this user's own
/// programs may read or add to this user's answers. Where the system cannot tell whose the
/// connection is, it is served.
std::optional<PeerRefusal> peer_refusal(const tcp::socket& socket) {
    beast::error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec) return PeerRefusal::owner_unknown;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return PeerRefusal::owner_unknown;
    if (!local.address().is_v4() || !peer.address().is_v4()) return PeerRefusal::owner_unknown;
    const auto owner =
        platform::loopback_peer_owner(local.address().to_v4().to_bytes(), local.port(), peer.address().to_v4().to_bytes(), peer.port());
    switch (owner.kind) {
        case platform::SocketOwner::Kind::user:
            if (owner.uid == ::geteuid()) return std::nullopt;
            return PeerRefusal::another_user;
        case platform::SocketOwner::Kind::none: return PeerRefusal::owner_unknown;
        case platform::SocketOwner::Kind::cannot_tell: break;
    }
    return std::nullopt;
}

bool is_http_parse_error(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream &&
           ec != http::error::partial_message;
}

/// One connection: reads a request head, routes it, reads a sync body only once the head
/// has been accepted, answers, and goes on with the next request while the client keeps the
/// connection alive. Every read and write runs under a deadline. A connection belongs to one
/// request thread (its socket's io_context runs on exactly one), so its handlers never run
/// at the same time and need no strand.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, std::shared_ptr<const Service> service, std::optional<PeerRefusal> refusal)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), service_(std::move(service)), refusal_(refusal) {}

    ~Session() {
        if (entry_) service_->connections->leave(*entry_);
    }

    /// Takes a place in the connection table, closing the connection that has waited on its
    /// client longest when the table is full. False when every connection is being served:
    /// this one is then dropped.
    [[nodiscard]] bool admit() {
        entry_ = service_->connections->admit([weak = weak_from_this(), executor = socket_.get_executor()] {
            asio::post(executor, [weak] {
                if (auto self = weak.lock()) self->on_evicted();
            });
        });
        return entry_ != nullptr;
    }

    void start() {
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read_head(); });
    }

private:
    // Deadlines. Setting one mostly just records it: the timer wakes when the recorded
    // deadline may have passed and re-arms itself to the latest one, so a busy keep-alive
    // connection costs no timer work per request; only a deadline earlier than the one the
    // timer waits for re-arms it at once. While a request is being handled (waiting for the
    // lock or a save) no deadline runs: the client is not the one keeping us.

    void expire_in(std::chrono::milliseconds limit) {
        entry_->waiting_on_client();
        deadline_ = std::chrono::steady_clock::now() + limit;
        if (pending_waits_ == 0 || deadline_ < armed_for_) arm_timer();
    }

    void no_deadline() {
        entry_->busy();
        deadline_ = std::chrono::steady_clock::time_point::max();
    }

    /// Chosen as the idlest connection to make room for a new one.
    void on_evicted() {
        // A request that arrived meanwhile is served; the table picks another next time.
        if (!closed_ && deadline_ == std::chrono::steady_clock::time_point::max()) {
            return service_->connections->spared(*entry_);
        }
        close();
    }

    void arm_timer() {
        armed_for_ = deadline_;
        ++pending_waits_;
        timer_.expires_at(deadline_);  // an earlier wait, if any, ends as cancelled
        timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) { self->on_timer(ec); });
    }

    void on_timer(const beast::error_code& ec) {
        --pending_waits_;
        if (ec || closed_ || pending_waits_ > 0 || deadline_ == std::chrono::steady_clock::time_point::max()) return;
        // The pending read or write fails once the socket is closed, and that ends the session.
        if (std::chrono::steady_clock::now() >= deadline_) return close();
        arm_timer();
    }

    void read_head() {
        parser_.emplace();
        parser_->header_limit(header_limit);
        // Declared lengths are judged once the request is routed; a chunked body meets the
        // cap as it arrives (set before the body is read). Not boost::none: Beast 1.74
        // compares a declared length against an empty limit as exceeding it.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        head_only_ = false;
        expire_in(service_->timeouts.header);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
    }

    void on_head(beast::error_code ec) {
        if (ec) return on_read_error(ec);
        no_deadline();
        const auto& req = parser_->get();
        head_only_ = req.method() == http::verb::head;
        // Answered from the head alone: not a byte of a body is read for another user.
        if (refusal_) return send(Answer{403, other_user_body(*refusal_), json_type, {}, Cors::simple});
        // Two hosts leave it open which one the request is for.
        if (req.count(http::field::host) > 1)
            return send(Answer{400, "Bad Request: more than one Host header", "text/plain; charset=utf-8", {}, Cors::none});
        const RequestHead head{
            .method = view(req.method_string()),
            .target = view(req.target()),
            .host = field_of(req, http::field::host),
            .origin = field_of(req, http::field::origin),
            .content_type = field_of(req, http::field::content_type),
            .asks_preflight = req.method() == http::verb::options && req.find(http::field::access_control_request_method) != req.end(),
            .content_length = parser_->content_length() ? std::optional<std::uint64_t>(*parser_->content_length()) : std::nullopt,
        };
        auto decision = route_request(head, service_->rules);
        if (auto* answer = std::get_if<Answer>(&decision)) return send(std::move(*answer));
        switch (std::get<Route>(decision)) {
            case Route::status: return answer_status();
            case Route::next_probe: return answer_next_probe();
            case Route::probes_list: return send(json_answer(service_->probe_list_body));
            case Route::sync: return read_sync_body();
        }
    }

    void on_read_error(const beast::error_code& ec) {
        if (ec == http::error::header_limit) return send(Answer{431, {}, {}, {}, Cors::none});
        if (ec == http::error::body_limit) return send(body_too_large());
        if (is_http_parse_error(ec)) return send(Answer{400, {}, {}, {}, Cors::none});
        // The client went away, or was too slow: nothing to answer.
        close();
    }

    void answer_status() {
        const auto& state = *service_->state;
        state.lock->lock_shared(socket_.get_executor(), [self = shared_from_this()](AsyncRwLock::Hold hold) {
            const auto& st = *self->service_->state;
            const auto count = st.responses->count();
            hold.release();
            self->send(json_answer(status_body(st.probes.size(), count)));
        });
    }

    void answer_next_probe() {
        const auto& state = *service_->state;
        if (state.probes.empty()) return send(json_answer(empty_bank_body(), 503));
        state.lock->lock_shared(socket_.get_executor(), [self = shared_from_this()](AsyncRwLock::Hold hold) {
            const auto& s = *self->service_;
            const auto chosen = s.state->responses->choose_next_probe();
            hold.release();
            self->send(json_answer(s.next_probe_bodies[chosen]));
        });
    }

    void read_sync_body() {
        if (parser_->is_done()) return on_sync_body({});
        parser_->body_limit(service_->rules.body_limit);
        const auto expect = field_of(parser_->get(), http::field::expect);
        if (expect && beast::iequals(beast_view(*expect), "100-continue")) {
            // The client waits for this before sending the body it announced.
            expire_in(service_->timeouts.write);
            asio::async_write(socket_, asio::buffer(continue_line.data(), continue_line.size()),
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  if (ec) return self->close();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        expire_in(service_->timeouts.body);
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_sync_body(ec); });
    }

    void on_sync_body(beast::error_code ec) {
        if (ec) return on_read_error(ec);
        no_deadline();
        auto batch = read_sync_request(parser_->get().body(), service_->limits);
        if (!batch) return send(body_refusal(batch.error()));
        // The writer merges and saves on a blocking-work thread: the save writes and flushes a
        // file, which must not stall the request threads.
        service_->writer->submit(std::move(*batch), [self = shared_from_this()](Answer answer) {
            asio::post(self->socket_.get_executor(), [self, answer = std::move(answer)]() mutable { self->send(std::move(answer)); });
        });
    }

    void send(Answer answer) {
        answer.body = shared::outgoing_text(std::move(answer.body));
        const auto& req = parser_->get();
        // A body left unread cannot be skipped reliably: the connection ends after this answer.
        keep_alive_ = !refusal_ && req.keep_alive() && parser_->is_done();
        head_text_ = response_head(answer, req.version() == 10 ? HttpVersion::http10 : HttpVersion::http11, answer.body.size(),
                                   keep_alive_ ? KeepAlive::yes : KeepAlive::no);
        body_text_ = head_only_ ? std::string() : std::move(answer.body);  // HEAD: the GET answer's length, no body
        const std::array<asio::const_buffer, 2> pieces{asio::buffer(head_text_), asio::buffer(body_text_)};
        expire_in(service_->timeouts.write);
        asio::async_write(socket_, pieces, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            if (self->keep_alive_) return self->read_head();
            self->linger();
        });
    }

    /// Ends the connection after a final answer. Closing a socket with unread input makes
    /// the system reset the connection, which can destroy the answer before the client reads
    /// it; so the sending side is shut first and what the client still sends is read away
    /// (within a deadline and a byte limit) until it closes its side.
    void linger() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        expire_in(service_->timeouts.drain);
        drain();
    }

    void drain() {
        buffer_.clear();
        socket_.async_read_some(buffer_.prepare(16 * 1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > drain_limit) return self->close();
            self->drain();
        });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        timer_.cancel(ignored);
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        service_->connections->leave(*entry_);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point armed_for_{};
    int pending_waits_ = 0;
    bool closed_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<const Service> service_;
    bool head_only_ = false;
    bool keep_alive_ = false;
    std::string head_text_;  // the answer being written
    std::string body_text_;
    std::size_t drained_ = 0;
    std::shared_ptr<ConnectionTable::Entry> entry_;
    std::optional<PeerRefusal> refusal_;  ///< set when this connection is not served
};

}  // namespace

void serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Service> service) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto refusal = peer_refusal(socket);
    auto session = std::make_shared<Session>(std::move(socket), std::move(service), refusal);
    // Not admitted: the connection closes as the session goes.
    if (session->admit()) session->start();
}

}  // namespace sync_server
