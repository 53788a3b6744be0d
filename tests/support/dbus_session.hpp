#pragma once

#include "support/background_process.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

/// A private D-Bus session bus (what `dbus-run-session` gives a desktop session). While it
/// lives, DBUS_SESSION_BUS_ADDRESS in this process names it, so programs the test starts use it.
class DbusSession {
public:
    /// `env_overrides` reach the bus and the services it starts on demand (a settings daemon
    /// must keep its files in the test's home, not the user's).
    [[nodiscard]] static std::expected<DbusSession, std::string> start(std::vector<std::string> env_overrides = {});

    DbusSession(DbusSession&& other) noexcept;
    DbusSession& operator=(DbusSession&&) = delete;
    ~DbusSession();

    [[nodiscard]] const std::string& address() const noexcept { return address_; }

private:
    explicit DbusSession(BackgroundProcess daemon) : daemon_(std::move(daemon)) {}
    BackgroundProcess daemon_;
    std::string address_;
    std::optional<std::string> saved_address_;
    bool owns_env_ = false;
};

}  // namespace test_support
