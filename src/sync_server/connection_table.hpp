#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sync_server {

/// The server's open connections, kept below a cap so that idle clients cannot use up the
/// process's open files and shut everyone else out: when the cap is reached, the connection
/// that has waited on its client longest is closed to admit the new one. Connections run on
/// several threads; the table is safe to use from any of them.
class ConnectionTable {
public:
    /// One connection's place in the table.
    class Entry {
    public:
        /// From now on the connection waits on its client: for a request, a body, or to take
        /// an answer.
        void waiting_on_client() noexcept;
        /// The server is working on a request: the connection is not idle.
        void busy() noexcept;

    private:
        friend class ConnectionTable;
        std::atomic<std::int64_t> waiting_since_{0};
        std::function<void()> close_;
        // Under the table's mutex:
        std::size_t slot_ = 0;
        bool in_table_ = false;
        bool closing_ = false;
    };

    /// `cap` connections at most; 0: as many as `connection_cap` allows under the process's
    /// open-file limit at each admission, so that a limit lowered while running still leaves
    /// the rest of the process (the application's window) its share of files.
    explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

    /// Registers a new connection, waiting on its client from now. `close` asks it to close
    /// and may be called from any thread. When the table is full, the connections that have
    /// waited on their clients longest are asked to close until there is room; when none
    /// waits (every one is being served), nothing is registered: the caller closes the new
    /// connection.
    [[nodiscard]] std::shared_ptr<Entry> admit(std::function<void()> close);
    /// The process ran out of files: asks the connection that has waited on its client
    /// longest to close, as a full table does. False when none waits.
    bool close_idlest();
    /// A connection asked to close that had started on a request meanwhile: it stays, and the
    /// next admission picks another.
    void spared(Entry& entry);
    /// Removes a connection that has closed; a second call does nothing.
    void leave(Entry& entry);

    /// The cap now (it follows the open-file limit unless fixed).
    [[nodiscard]] std::size_t cap() const;
    [[nodiscard]] std::size_t size() const;

private:
    /// Marks the idlest connection not yet closing as closing and returns how to close it;
    /// empty when none waits. Under the mutex.
    std::function<void()> pick_idlest();

    const std::size_t cap_;
    mutable std::mutex mutex_;
    std::vector<Entry*> entries_;
    std::size_t closing_ = 0;  ///< entries asked to close that have not left yet
};

/// How many connections to keep open under the process's open-file limit: a quarter of the
/// limit (at least 128 files) stays for everything else the process opens (the save's files,
/// the application's own), and never more than 1,024 connections.
[[nodiscard]] std::size_t connection_cap_for(std::uint64_t file_limit);
/// The same for the limit the process runs under now.
[[nodiscard]] std::size_t connection_cap();

}  // namespace sync_server
