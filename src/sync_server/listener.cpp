#include "sync_server/listener.hpp"

#include "sync_server/http_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>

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

}  // namespace

std::expected<std::shared_ptr<Listener>, std::string> Listener::bind(Runtime& runtime, std::uint16_t port) {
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

Listener::Listener(Runtime& runtime, tcp::acceptor acceptor, std::uint16_t port)
    : runtime_(runtime), acceptor_(std::move(acceptor)), retry_(acceptor_.get_executor()), port_(port) {}

void Listener::start(std::shared_ptr<const Service> service, EndCallback on_end) {
    asio::dispatch(acceptor_.get_executor(),
                   [self = shared_from_this(), service = std::move(service), on_end = std::move(on_end)]() mutable {
                       self->service_ = std::move(service);
                       self->on_end_ = std::move(on_end);
                       self->accept();
                   });
}

void Listener::stop() {
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        self->stopping_ = true;
        boost::system::error_code ignored;
        self->retry_.cancel();
        self->acceptor_.close(ignored);
    });
}

void Listener::accept() {
    if (stopping_) return end({});
    // Connections go to the request threads in turn and stay there.
    acceptor_.async_accept(runtime_.next_io(), [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
        self->on_accept(ec, std::move(socket));
    });
}

void Listener::on_accept(const boost::system::error_code& ec, tcp::socket socket) {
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

void Listener::end(std::expected<void, std::string> outcome) {
    if (!on_end_) return;
    auto on_end = std::move(on_end_);
    on_end_ = nullptr;
    on_end(std::move(outcome));
}

}  // namespace sync_server
