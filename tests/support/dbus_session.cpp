/*
 * Starts a session dbus-daemon in the background and waits for the address it prints, then points
 * DBUS_SESSION_BUS_ADDRESS at it and keeps any earlier value. Only an object with owns_env_ set
 * restores the variable when destroyed, and a move hands that duty on, so the variable is restored
 * once.
 */
#include "support/dbus_session.hpp"

#include <cstdlib>

namespace test_support {

using namespace std::chrono_literals;

std::expected<DbusSession, std::string> DbusSession::start(std::vector<std::string> env_overrides) {
    shared::ChildProcess::Options options;
    options.env_overrides = std::move(env_overrides);
    auto daemon = BackgroundProcess::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, options);
    if (!daemon) return std::unexpected(daemon.error());
    DbusSession session(std::move(*daemon));
    // The daemon prints its address once it accepts connections.
    if (!eventually([&] { return session.daemon_.out().find('\n') != std::string::npos || !session.daemon_.running(); }, 30s)) {
        return std::unexpected(std::string("dbus-daemon did not report its address"));
    }
    const auto out = session.daemon_.out();
    // No newline here means the daemon ended before it printed an address, so its error output is
    // reported instead.
    if (out.find('\n') == std::string::npos) return std::unexpected("dbus-daemon ended: " + session.daemon_.err());
    // The address is the first line, without its newline.
    session.address_ = out.substr(0, out.find('\n'));
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) session.saved_address_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address_.c_str(), 1);
    session.owns_env_ = true;
    return session;
}

DbusSession::DbusSession(DbusSession&& other) noexcept
    : daemon_(std::move(other.daemon_)),
      address_(std::move(other.address_)),
      saved_address_(std::move(other.saved_address_)),
      owns_env_(std::exchange(other.owns_env_, false)) {}

DbusSession::~DbusSession() {
    // A moved-from session or one that never set the variable leaves the environment as it is.
    if (!owns_env_) return;
    if (saved_address_)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace test_support
