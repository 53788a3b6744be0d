#include "sync_server/background.hpp"
#include "shared/diagnostics.hpp"

#include "sync_server/server.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace sync_server {
namespace {

/// The server of the application and the threads it runs on. Built on first use and torn
/// down (threads stopped and joined) when the process ends normally, so no worker is still
/// running while the rest of the program's static objects go away.
struct BackgroundServer {
    Runtime runtime;
    std::unique_ptr<SyncServer> server;  // written once, by the start-up job

    ~BackgroundServer() {
        // Threads first: the start-up job may still be writing `server`.
        runtime.stop_and_join();
        server.reset();
    }
};

}  // namespace

void start_in_background() noexcept {
    static std::once_flag started;
    try {
        std::call_once(started, [] {
            static BackgroundServer background;
            // The start-up reads files: it runs as blocking work, off the request threads.
            boost::asio::post(background.runtime.blocking_executor(), [] {
                try {
                    background.server = start_server_task(background.runtime, product_options());
                } catch (const std::exception& ex) {
                    shared::diagnostic("sync server could not start: {}", ex.what());
                }
            });
        });
    } catch (const std::exception& ex) {
        shared::diagnostic("sync server could not start: {}", ex.what());
    }
}

}  // namespace sync_server
