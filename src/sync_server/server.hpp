#pragma once

#include "sync_server/probe_bank.hpp"
#include "sync_server/runtime.hpp"
#include "sync_server/service.hpp"
#include "shared/peers.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sync_server {

using shared::sync_port;

/// How serving ended: cleanly (stopped), or the listener failed ("sync server crashed: …").
using EndCallback = std::function<void(std::expected<void, std::string>)>;

/// How a start that failed only because the port could not be bound begins its error text;
/// such a start is worth trying again once the port is free.
inline constexpr std::string_view bind_failure_prefix = "could not bind ";

struct ServerOptions {
    std::filesystem::path data_dir;  ///< holds responses.json
    std::uint16_t port = sync_port;  ///< 0: any free port (tests, benchmarks)
    std::string_view bank_text = embedded_probe_bank_text();
    Timeouts timeouts;
    StoreLimits limits;
    /// Connections kept open at most; 0: from the open-file limit (`connection_cap`).
    std::size_t max_connections = 0;
};

/// What the application runs: the helper data folder, the fixed port, the compiled-in bank.
[[nodiscard]] ServerOptions product_options();

/// A running sync server.
class SyncServer {
public:
    /// Start-up on the calling thread (which must not be a request thread: it reads files):
    /// loads responses.json, reads the bank, binds 127.0.0.1 and starts serving on
    /// `runtime`'s threads. `on_end` learns how serving ended. Errors: the bank message, or
    /// "could not bind 127.0.0.1:7337 — is the Electron desktop app already running? (…)".
    [[nodiscard]] static std::expected<std::unique_ptr<SyncServer>, std::string> start(Runtime& runtime, const ServerOptions& options,
                                                                                       EndCallback on_end = {});
    ~SyncServer();
    SyncServer(const SyncServer&) = delete;
    SyncServer& operator=(const SyncServer&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept;
    /// "127.0.0.1:{port}".
    [[nodiscard]] std::string address() const;
    /// Stops accepting connections; requests in progress finish.
    void stop();

private:
    /// The listening socket on 127.0.0.1 and its accept loop.
    class Listener;
    explicit SyncServer(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
    std::shared_ptr<Listener> listener_;
};

}  // namespace sync_server
