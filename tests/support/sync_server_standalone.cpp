// Runs the loopback sync server from the command line, for benchmarks and manual use:
//   sync_server_standalone --data-dir DIR [--port N] [--request-threads N]
// Port 0 picks a free port. The bound port is printed on standard output once the server
// listens; the diagnostic log goes to standard error. Runs until SIGINT or SIGTERM.
#include "shared/text.hpp"
#include "sync_server/server_task.hpp"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

int usage() {
    std::fputs("usage: sync_server_standalone --data-dir DIR [--port N] [--request-threads N]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    sync_server::ServerOptions options;
    unsigned request_threads = sync_server::Runtime::default_request_threads;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[++i];
        if (arg == "--data-dir") {
            options.data_dir = value;
        } else if (arg == "--port") {
            const auto port = shared::parse_u64(value);
            if (!port || *port > 65535) return usage();
            options.port = static_cast<std::uint16_t>(*port);
        } else if (arg == "--request-threads") {
            const auto n = shared::parse_u64(value);
            if (!n || *n == 0 || *n > 64) return usage();
            request_threads = static_cast<unsigned>(*n);
        } else {
            return usage();
        }
    }
    if (options.data_dir.empty()) return usage();

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    sync_server::set_log_sink([](sync_server::LogLevel, std::string_view text) { fmt::print(stderr, "{}\n", text); });
    sync_server::Runtime runtime(request_threads);
    auto server = sync_server::start_server_task(runtime, options);
    if (!server) return 1;
    fmt::print("{}\n", server->port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    server.reset();
    runtime.stop_and_join();
    return 0;
}
