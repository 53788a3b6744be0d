#include "sync_server/server.hpp"

#include "sync_server/answers.hpp"
#include "sync_server/http_session.hpp"
#include "sync_server/response_store.hpp"
#include "platform/data_folders.hpp"
#include "platform/socket_owner.hpp"

#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace sync_server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

/// Accept errors the listener cannot recover from; anything else (out of descriptors or
/// memory, a connection aborted before it was accepted) passes, and accepting goes on.
bool listener_broken(const boost::system::error_code& ec) {
    return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument || ec == asio::error::not_socket ||
           ec == asio::error::operation_not_supported;
}

std::shared_ptr<const Service> make_service(std::shared_ptr<ServerState> state, const ServerOptions& options, std::uint16_t port,
                                            Runtime& runtime) {
    auto service = std::make_shared<Service>();
    for (const auto& probe : state->probes) service->next_probe_bodies.push_back(next_probe_body(probe));
    service->probe_list_body = probe_list_body(state->probes);
    service->writer = std::make_shared<SyncWriter>(state, runtime.blocking_executor());
    service->state = std::move(state);
    service->rules = RouteRules{port, sync_body_limit};
    service->limits = options.limits;
    service->timeouts = options.timeouts;
    service->blocking = runtime.blocking_executor();
    service->connections = std::make_shared<ConnectionTable>(options.max_connections);
    return service;
}

}  // namespace

class SyncServer::Listener : public std::enable_shared_from_this<Listener> {
public:
    /// Binds 127.0.0.1:`port` (0: a free port); the error is the system's description.
    /// Connections are spread over `runtime`'s request threads.
    [[nodiscard]] static std::expected<std::shared_ptr<Listener>, std::string> bind(Runtime& runtime, std::uint16_t port);

    /// Accepts connections and hands each to its own session until stopped or failed.
    void start(std::shared_ptr<const Service> service, EndCallback on_end);
    /// Closes the listening socket; connections already accepted finish on their own.
    void stop();

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

private:
    Listener(Runtime& runtime, boost::asio::ip::tcp::acceptor acceptor, std::uint16_t port);
    void accept();
    void on_accept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
    void end(std::expected<void, std::string> outcome);

    Runtime& runtime_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::uint16_t port_;
    std::shared_ptr<const Service> service_;
    EndCallback on_end_;
    bool stopping_ = false;
};

std::expected<std::shared_ptr<SyncServer::Listener>, std::string> SyncServer::Listener::bind(Runtime& runtime, std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    // Accepting, retrying and stopping all run on the first request thread.
    tcp::acceptor acceptor(runtime.io());
    boost::system::error_code ec;
    if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected(ec.message());
    // Lets a restarted server bind while connections of the previous one linger in TIME_WAIT;
    // a port another process listens on stays refused.
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return std::unexpected(ec.message());
    if (acceptor.bind(endpoint, ec); ec) return std::unexpected(ec.message());
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return std::unexpected(ec.message());
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(ec.message());
    return std::shared_ptr<Listener>(new Listener(runtime, std::move(acceptor), bound.port()));
}

SyncServer::Listener::Listener(Runtime& runtime, tcp::acceptor acceptor, std::uint16_t port)
    : runtime_(runtime), acceptor_(std::move(acceptor)), retry_(acceptor_.get_executor()), port_(port) {}

void SyncServer::Listener::start(std::shared_ptr<const Service> service, EndCallback on_end) {
    asio::dispatch(acceptor_.get_executor(),
                   [self = shared_from_this(), service = std::move(service), on_end = std::move(on_end)]() mutable {
                       self->service_ = std::move(service);
                       self->on_end_ = std::move(on_end);
                       self->accept();
                   });
}

void SyncServer::Listener::stop() {
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        self->stopping_ = true;
        boost::system::error_code ignored;
        self->retry_.cancel();
        self->acceptor_.close(ignored);
    });
}

void SyncServer::Listener::accept() {
    if (stopping_) return end({});
    // Connections go to the request threads in turn and stay there.
    acceptor_.async_accept(runtime_.next_io(), [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
        self->on_accept(ec, std::move(socket));
    });
}

void SyncServer::Listener::on_accept(const boost::system::error_code& ec, tcp::socket socket) {
    if (!ec) {
        serve_connection(std::move(socket), service_);
        return accept();
    }
    if (stopping_ || ec == asio::error::operation_aborted) return end({});
    if (listener_broken(ec)) return end(std::unexpected("sync server crashed: " + ec.message()));
    // Out of files: make room as a full table does, so that idle clients cannot keep the
    // rest of the process (the application's window) from opening any.
    if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
        (void)service_->connections->close_idlest();
    }
    // Out of descriptors or memory: wait a moment for connections to end, then go on.
    retry_.expires_after(std::chrono::milliseconds(50));
    retry_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->accept(); });
}

void SyncServer::Listener::end(std::expected<void, std::string> outcome) {
    if (!on_end_) return;
    auto on_end = std::move(on_end_);
    on_end_ = nullptr;
    on_end(std::move(outcome));
}

ServerOptions product_options() { return ServerOptions{.data_dir = platform::helper_data_dir()}; }

std::expected<std::unique_ptr<SyncServer>, std::string> SyncServer::start(Runtime& runtime, const ServerOptions& options,
                                                                          EndCallback on_end) {
    auto state = std::make_shared<ServerState>();
    state->responses_path = responses_path_in(options.data_dir);
    auto loaded = load_persisted_responses(state->responses_path, options.limits);
    auto probes = read_probe_bank(options.bank_text);
    if (!probes) {
        // The bank is part of the build, so this is a defect of the build: say so loudly.
        const auto message = fmt::format("{}: {}", malformed_bank_message, probes.error());
        fmt::print(stderr, "{}\n", message);
        return std::unexpected(message);
    }
    state->probes = std::move(*probes);
    // The records become text now, which also spares the first sync from doing it.
    state->responses.emplace(state->probes, options.limits);
    if (auto kept = state->responses->load(std::move(loaded)); !kept) {
        return std::unexpected(fmt::format("could not hold the stored responses: {}", kept.error()));
    }

    const auto address = fmt::format("127.0.0.1:{}", options.port);
    auto listener = Listener::bind(runtime, options.port);
    if (!listener) {
        // Another user's copy holds the port whenever two people are logged in: say so, not a guess.
        if (const auto holder = platform::loopback_listener_owner(options.port);
            options.port != 0 && holder.kind == platform::SocketOwner::Kind::user && holder.uid != ::geteuid()) {
            return std::unexpected(
                fmt::format("could not bind {} — it is held by a program of another user of this computer "
                            "(user id {}), which answers only that user's programs ({})",
                            address, holder.uid, listener.error()));
        }
        return std::unexpected(
            fmt::format("{}{} — is the Electron desktop app already running? ({})", bind_failure_prefix, address, listener.error()));
    }
    (*listener)->start(make_service(std::move(state), options, (*listener)->port(), runtime), std::move(on_end));
    return std::unique_ptr<SyncServer>(new SyncServer(std::move(*listener)));
}

SyncServer::~SyncServer() { stop(); }

std::uint16_t SyncServer::port() const noexcept { return listener_->port(); }

std::string SyncServer::address() const { return fmt::format("127.0.0.1:{}", port()); }

void SyncServer::stop() { listener_->stop(); }

}  // namespace sync_server
