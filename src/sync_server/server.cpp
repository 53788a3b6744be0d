#include "sync_server/server.hpp"

#include "sync_server/answers.hpp"
#include "sync_server/log.hpp"
#include "sync_server/response_store.hpp"
#include "platform/data_folders.hpp"
#include "platform/socket_owner.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>

namespace sync_server {
namespace {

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

std::string SyncServer::address() const { return fmt::format("127.0.0.1:{}", port()); }

void SyncServer::stop() { listener_->stop(); }

std::unique_ptr<SyncServer> start_server_task(Runtime& runtime, const ServerOptions& options) {
    auto server = SyncServer::start(runtime, options, [](std::expected<void, std::string> outcome) {
        if (outcome) {
            log_record(LogLevel::info, "[orvane-helper] sync server exited cleanly");
        } else {
            log_record(LogLevel::warning, fmt::format("[orvane-helper] sync server: {}", outcome.error()));
        }
    });
    if (!server) {
        log_record(LogLevel::warning, fmt::format("[orvane-helper] sync server: {}", server.error()));
        return nullptr;
    }
    log_record(LogLevel::info, fmt::format("[orvane-helper] sync server listening on http://{}", (*server)->address()));
    return std::move(*server);
}

}  // namespace sync_server
