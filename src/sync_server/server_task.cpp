#include "sync_server/server_task.hpp"

#include "shared/diagnostics.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace sync_server {
namespace {

std::mutex sink_mutex;
LogSink& installed_sink() {
    static LogSink sink;
    return sink;
}

/// How serving ended, as the application records it.
void record_end(const std::expected<void, std::string>& outcome) {
    if (outcome) {
        log_record(LogLevel::info, "[orvane-helper] sync server exited cleanly");
    } else {
        log_record(LogLevel::warning, fmt::format("[orvane-helper] sync server: {}", outcome.error()));
    }
}

using namespace std::chrono_literals;

// A port held by a copy that is quitting frees within seconds; one held by another program may
// stay taken for hours, and a try a minute is all that deserves.
constexpr std::chrono::seconds first_retry = 2s;
constexpr std::chrono::seconds longest_retry = 60s;
// How long stopping waits for the listener to record its end before the threads go.
constexpr auto end_record_wait = 2s;

/// The server of the application, the threads it runs on and the timer of its next try.
/// Built on first use and torn down (threads stopped and joined) at the latest when the process
/// ends normally, so no worker is still running while the rest of the program's static
/// objects go away.
struct BackgroundServer {
    Runtime runtime;
    boost::asio::steady_timer retry{runtime.io()};
    std::mutex mutex;
    std::condition_variable ended_changed;
    std::unique_ptr<SyncServer> server;  // guarded by `mutex`
    std::chrono::seconds next_wait = first_retry;
    bool stopping = false;
    bool listener_ended = false;

    ~BackgroundServer() { stop(); }

    void stop() noexcept {
        std::unique_lock lock(mutex);
        if (stopping) return;
        stopping = true;
        boost::asio::post(runtime.io(), [this] { retry.cancel(); });
        if (server) {
            server->stop();
            // The end is recorded on a request thread; joining before it ran would drop it.
            ended_changed.wait_for(lock, end_record_wait, [this] { return listener_ended; });
        }
        lock.unlock();
        // Work in progress (a save holding the responses' lock) completes before the join returns.
        runtime.stop_and_join();
        lock.lock();
        server.reset();
    }

    void attempt() {
        auto started = SyncServer::start(runtime, product_options(), [this](std::expected<void, std::string> outcome) {
            record_end(outcome);
            const std::lock_guard lock(mutex);
            listener_ended = true;
            ended_changed.notify_all();
        });
        std::unique_lock lock(mutex);
        if (started) {
            server = std::move(*started);
            if (stopping) {
                server->stop();
                return;
            }
            log_record(LogLevel::info, fmt::format("[orvane-helper] sync server listening on http://{}", server->address()));
            return;
        }
        if (stopping) return;
        if (!started.error().starts_with(bind_failure_prefix)) {
            log_record(LogLevel::warning, fmt::format("[orvane-helper] sync server: {}", started.error()));
            return;
        }
        const auto wait = next_wait;
        next_wait = std::min(next_wait * 2, longest_retry);
        log_record(LogLevel::warning, fmt::format("[orvane-helper] sync server: {}; trying again in {} s", started.error(), wait.count()));
        retry.expires_after(wait);
        retry.async_wait([this](const boost::system::error_code& ec) {
            if (ec) return;  // cancelled: stopping
            // The start-up reads files: it runs as blocking work, off the request threads.
            boost::asio::post(runtime.blocking_executor(), [this] { attempt_guarded(); });
        });
    }

    void attempt_guarded() noexcept {
        try {
            attempt();
        } catch (const std::exception& ex) {
            shared::diagnostic("sync server could not start: {}", ex.what());
        }
    }
};

std::optional<BackgroundServer>& background() {
    static std::optional<BackgroundServer> server;
    return server;
}

std::once_flag start_once;

}  // namespace

void set_log_sink(LogSink sink) {
    const std::scoped_lock hold(sink_mutex);
    installed_sink() = std::move(sink);
}

void log_record(LogLevel level, std::string_view text) {
    const std::scoped_lock hold(sink_mutex);
    if (installed_sink()) installed_sink()(level, text);
}

std::unique_ptr<SyncServer> start_server_task(Runtime& runtime, const ServerOptions& options) {
    auto server = SyncServer::start(runtime, options, [](std::expected<void, std::string> outcome) { record_end(outcome); });
    if (!server) {
        log_record(LogLevel::warning, fmt::format("[orvane-helper] sync server: {}", server.error()));
        return nullptr;
    }
    log_record(LogLevel::info, fmt::format("[orvane-helper] sync server listening on http://{}", (*server)->address()));
    return std::move(*server);
}

void start_in_background() noexcept {
    try {
        std::call_once(start_once, [] {
            auto& server = background().emplace();
            boost::asio::post(server.runtime.blocking_executor(), [&server] { server.attempt_guarded(); });
        });
    } catch (const std::exception& ex) {
        shared::diagnostic("sync server could not start: {}", ex.what());
    }
}

void stop_background() noexcept {
    // Only the thread that quits calls this, after `start_in_background` returned.
    if (auto& server = background()) server->stop();
}

}  // namespace sync_server
