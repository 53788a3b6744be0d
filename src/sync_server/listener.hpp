#pragma once

#include "sync_server/boost.hpp"

#include "sync_server/runtime.hpp"
#include "sync_server/service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace sync_server {

/// How serving ended: cleanly (stopped), or the listener failed ("sync server crashed: …").
using EndCallback = std::function<void(std::expected<void, std::string>)>;

/// The listening socket on 127.0.0.1 and its accept loop.
class Listener : public std::enable_shared_from_this<Listener> {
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

}  // namespace sync_server
