#pragma once

// A real sync server in the test process, on a free port, for the HTTP tests.
#include "sync_server/server_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sync_test {

class LiveServer {
public:
    /// Starts on a free port with `options` (its data folder and port are set here).
    explicit LiveServer(const std::filesystem::path& data_dir, sync_server::ServerOptions options = {}) {
        options.data_dir = data_dir;
        options.port = 0;
        auto started = sync_server::SyncServer::start(runtime_, options);
        if (!started) throw std::runtime_error(started.error());
        server_ = std::move(*started);
    }

    [[nodiscard]] std::uint16_t port() const { return server_->port(); }

private:
    sync_server::Runtime runtime_;
    std::unique_ptr<sync_server::SyncServer> server_;
};

/// Collects diagnostic log records for the life of the object.
class LogRecords {
public:
    LogRecords() {
        sync_server::set_log_sink([this](sync_server::LogLevel level, std::string_view text) {
            const std::scoped_lock hold(mutex_);
            records_.emplace_back(level, std::string(text));
        });
    }
    ~LogRecords() { sync_server::set_log_sink(nullptr); }
    LogRecords(const LogRecords&) = delete;
    LogRecords& operator=(const LogRecords&) = delete;

    [[nodiscard]] std::vector<std::pair<sync_server::LogLevel, std::string>> all() const {
        const std::scoped_lock hold(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<sync_server::LogLevel, std::string>> records_;
};

/// Polls `done` until it holds or `limit` passes (for events on other threads, not timing).
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

/// RFC 3339 in UTC with +00:00 and 0, 3, 6 or 9 fraction digits.
inline constexpr const char* offset_time_pattern =
    R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00$)";

}  // namespace sync_test
