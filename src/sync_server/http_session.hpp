#pragma once

#include "sync_server/boost.hpp"

#include "sync_server/service.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace sync_server {

/// Serves one accepted connection on its socket's executor until the client closes it, a
/// deadline passes, or an answer ends it. Returns at once.
void serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Service> service);

}  // namespace sync_server
